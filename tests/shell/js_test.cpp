/*
 * Checks the helpers that turn C++ values into JavaScript source: string literals, numbers, JSON
 * objects and whole calls. Most results are checked by reading them back, with the JSON parser for
 * texts and objects and `std::from_chars` for doubles, so what counts is that the value survives.
 * Exact text is pinned where the form itself matters, as in short numbers and the shape of a call.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "core/js.h"

namespace brindlo {
namespace {

using namespace std::string_literals;

// A literal is safe in a script when it holds nothing but printable ASCII:
// no control character, no raw U+2028/U+2029 and nothing past ASCII.
void expect_printable_ascii(const std::string& literal) {
  for (const char c : literal) {
    // Plain `char` may be signed, which would turn bytes from 0x80 up into negative numbers.
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "raw byte " << static_cast<int>(byte) << " in " << literal;
  }
}

TEST(JsLiteral, HostileTextsReadBackUnchanged) {
  // The `s` suffix on the NUL case keeps the text after the zero byte; a plain literal would end
  // there when converted to std::string.
  const std::vector<std::string> texts = {
      "",
      "plain",
      "both \"double\" and 'single' quotes and `back` ticks",
      "back\\slash\\",
      "line\nfeed and carriage\rreturn",
      "line\u2028separator and paragraph\u2029separator",
      "nul\0inside"s,
      "</script><script>alert(1)</script>",
      "${x} and #{y}",
      "\x01\x1f\x7f controls",
      "caf\u00e9 \U0001F600",
      "'); alert(1); ('",
  };
  for (const auto& text : texts) {
    const std::string literal = js::literal(text);
    SCOPED_TRACE(literal);
    expect_printable_ascii(literal);
    ASSERT_GE(literal.size(), 2U);
    EXPECT_EQ(literal.front(), '"');
    EXPECT_EQ(literal.back(), '"');
    EXPECT_EQ(Json::parse(literal).get<std::string>(), text);
  }
}

TEST(JsLiteral, InvalidUtf8BecomesReplacementCharacter) {
  // 0xff and 0xfe occur nowhere in UTF-8, and 0xc3 opens a two-byte character that the end of the
  // text cuts off. How many replacement characters result is left open; the valid text around them
  // must stay.
  const std::string literal = js::literal("ok \xff\xfe then \xc3");
  expect_printable_ascii(literal);
  const std::string back = Json::parse(literal).get<std::string>();
  EXPECT_EQ(back.rfind("ok ", 0), 0U);
  EXPECT_NE(back.find("\uFFFD"), std::string::npos);
  EXPECT_NE(back.find(" then "), std::string::npos);
}

TEST(JsNumber, ShortestFormThatReadsBack) {
  struct Case {
    double value;
    const char* text;
  };
  // A whole double loses its fraction part, so 100.0 becomes "100", while a third needs sixteen
  // digits to read back as the same double.
  for (const Case& c : std::vector<Case>{{37.5, "37.5"},
                                         {100.0, "100"},
                                         {0.0, "0"},
                                         {-2.25, "-2.25"},
                                         {0.1, "0.1"},
                                         {1.0 / 3.0, "0.3333333333333333"},
                                         {123456789.0, "123456789"}}) {
    EXPECT_EQ(js::number(c.value), c.text);
  }
  // Whatever the form, a script reads back exactly the same double.
  for (const double value : {1e21, 5e-324, std::numeric_limits<double>::max(), 2.5e-7, -0.000123}) {
    const std::string text = js::number(value);
    double back = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    // The end pointer must reach the end of the text, or trailing characters would go unnoticed.
    EXPECT_TRUE(result.ec == std::errc() && result.ptr == text.data() + text.size()) << text;
    EXPECT_EQ(back, value) << text;
  }
}

TEST(JsNumber, IntegersArePlain) {
  EXPECT_EQ(js::number(0LL), "0");
  EXPECT_EQ(js::number(-17LL), "-17");
  // Would fail if integers passed through double, which rounds this value up to
  // 9223372036854775808.
  EXPECT_EQ(js::number(std::numeric_limits<long long>::max()), "9223372036854775807");
  EXPECT_EQ(js::arg(42), "42");
  EXPECT_EQ(js::arg(static_cast<unsigned short>(7)), "7");
  EXPECT_EQ(js::arg(true), "true");
  EXPECT_EQ(js::arg(false), "false");
}

TEST(JsObject, IsOneLineAsciiJson) {
  const Json value = Json::parse(R"({"b": "x\u2028y</script>", "a": [1, 2.5, null, true], "c": {"\u00e9": "\n"}})");
  const std::string text = js::object(value);
  expect_printable_ascii(text);
  EXPECT_EQ(Json::parse(text), value);
  // Position 1 is right after the opening brace: "b" stays ahead of "a" instead of being sorted.
  EXPECT_EQ(text.find("\"b\""), 1U) << "key order kept: " << text;
}

TEST(JsCall, WholeCallShape) {
  // Arguments are written by type: texts are quoted and escaped, an object becomes compact JSON,
  // and a `PageVariable` goes in bare, so the script reads the variable instead of a string.
  EXPECT_EQ(js::call("dropBone", 7), "dropBone(7)");
  EXPECT_EQ(js::call("noArgs"), "noArgs()");
  EXPECT_EQ(
      js::call("show", "it's \"x\"", 37.5, 100.0, false, js::PageVariable{"isTourActive"}, Json::object({{"k", 1}})),
      R"(show("it's \"x\"", 37.5, 100, false, isTourActive, {"k":1}))");
  const std::string name = "text";
  EXPECT_EQ(js::call("f", name, std::string_view("view")), R"(f("text", "view"))");
}

}  // namespace
}  // namespace brindlo
