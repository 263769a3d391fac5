/*
 * Checks small system services that other code builds on: hashing, reading a leading UTF-8
 * character, local time, and the claim that keeps a program to one instance. The cases are
 * independent. Hashes and characters are compared with fixed results, while time and claims are
 * checked against the running system.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "platform/local_time.h"
#include "platform/system.h"
#include "platform/text.h"

namespace brindlo::platform {
namespace {

TEST(WindowsSystem, Sha256MatchesTheStandardVectors) {
  EXPECT_EQ(sha256_hex(("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A million bytes fill exactly 15625 blocks of 64, so this covers long input and padding that
  // needs a block of its own.
  EXPECT_EQ(sha256_hex((std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(WindowsSystem, FirstCharacterReadsUtf8Strictly) {
  struct Case {
    std::string text;
    TextCharacter expected;
  };
  // Expected values are the length in bytes, whether the sequence is valid, and whether it is a
  // letter or digit. Invalid input always has length 1, so a caller can step past one bad byte and
  // go on.
  const Case cases[] = {
      {"a", {1, true, true}},
      {"7", {1, true, true}},
      {"_", {1, true, false}},
      {"@x", {1, true, false}},
      {"\xc3\xb6", {2, true, true}},           // ö
      {"\xe5\x86\x99", {3, true, true}},       // 写
      {"\xd9\xa3", {2, true, true}},           // Arabic-Indic three
      {"\xe2\x80\x94", {3, true, false}},      // em dash
      {"\xf0\xa0\x80\x80", {4, true, true}},   // an ideograph beyond the first plane
      {"\xf0\x9f\x98\x80", {4, true, false}},  // an emoji
      {"\xc0\xaf", {1, false, false}},         // overlong
      {"\xed\xa0\x80", {1, false, false}},     // a surrogate
      {"\xe5\x86", {1, false, false}},         // cut short
      {"\x80", {1, false, false}},             // a stray continuation byte
  };
  for (const auto& [text, expected] : cases) {
    const auto got = first_character(text);
    EXPECT_EQ(got.length, expected.length) << text;
    EXPECT_EQ(got.valid, expected.valid) << text;
    EXPECT_EQ(got.letter_or_digit, expected.letter_or_digit) << text;
  }
}

TEST(WindowsSystem, LocalTimeRoundTrips) {
  const std::time_t now = std::time(nullptr);
  std::tm local = local_time(now);
  // tm_year counts from 1900, so 125 means 2025.
  EXPECT_GE(local.tm_year, 125);
  // mktime reads the fields as local time and honours tm_isdst, so a result in UTC would miss by
  // the zone's offset.
  EXPECT_EQ(std::mktime(&local), now);
}

TEST(WindowsSystem, OneInstancePerAppId) {
  const std::string id =
      "app.brindlo.Brindlo.test\\" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  EXPECT_TRUE(claim_single_instance(id));
  // Even the process that holds the claim is refused a second one.
  EXPECT_FALSE(claim_single_instance(id)) << "held by the first claim";
  EXPECT_TRUE(claim_single_instance(id + ".other"));
}

}  // namespace
}  // namespace brindlo::platform
