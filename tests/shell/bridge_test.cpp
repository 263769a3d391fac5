/*
 * Sends JSON text messages to a Bridge and checks the success flag and payload of what comes back.
 * Most tests share a fixture whose bridge holds the program's whole operation table and answers
 * before handle returns, so the fakes behind the Api can be inspected straight after a call. Tests
 * about failing operations or a failing start build a bridge of their own with another table or
 * another way of starting work. The last ones compare the table with the README and try the
 * argument accessors without a bridge.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "shell/bridge.h"
#include "tests/support/bridge_harness.h"
#include "tests/support/temp_dir.h"

namespace brindlo {
namespace {

using testing::ApiHarness;
using testing::ChangeDir;
using testing::message;
using testing::Reply;
using testing::run_inline;
using testing::TempDir;
using testing::write_text;

class BridgeTest : public ::testing::Test {
 protected:
  // Sends one message and insists on exactly one reply.
  Reply send(const Bridge& target, const std::string& text) {
    // The callback writes into this local list by reference, so send suits only a bridge that
    // replies before handle returns. A later reply would reach a list that no longer exists.
    std::vector<Reply> replies;
    target.handle(text, [&replies](bool ok, std::string payload) { replies.push_back({ok, std::move(payload)}); });
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // With no reply at all the caller gets a default Reply and the test goes on, already marked as
    // failed.
    EXPECT_EQ(replies.size(), 1U) << text;
    return replies.empty() ? Reply{} : replies.front();
  }
  Reply send(const std::string& text) { return send(bridge, text); }
  Reply call(const std::string& method, const std::vector<Json>& params = {}) { return send(message(method, params)); }

  void expect_rejected(const Reply& reply, const std::string& text) {
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.payload, text);
  }

  // Must stay above the bridge: members are built in the order they are declared, and the bridge
  // is built from h.api.
  ApiHarness h;
  Bridge bridge{h.api, all_operations(), run_inline};
};

TEST_F(BridgeTest, MalformedMessagesAreRejected) {
  // Covers text that does not parse, JSON that is not an object, and objects whose method is
  // absent or not a text. All share one message.
  for (const char* text :
       {"", "not json", "{", "[]", "\"get_app_version\"", "42", "null", "{}", R"({"params": []})",
        R"({"method": 5, "params": []})", R"({"method": null})", R"({"method": ["get_app_version"]})"}) {
    expect_rejected(send(text), "malformed bridge message");
  }
  // The method is valid here, so only params can be the cause. An explicit null is refused too,
  // whereas leaving params out altogether is accepted.
  for (const char* params : {R"({})", R"("x")", R"(1)", R"(null)"}) {
    expect_rejected(send(std::string(R"({"id": 1, "method": "get_app_version", "params": )") + params + "}"),
                    "malformed bridge message: params must be a list");
  }
}

TEST_F(BridgeTest, UnknownOperationsAreRejectedByName) {
  // Names match exactly: another case or a trailing space makes a name unknown, and the reply
  // repeats it unchanged.
  for (const char* name : {"nope", "", "__proto__", "Get_App_Version", "get_app_version "}) {
    expect_rejected(call(name), std::string("unknown operation: ") + name);
  }
}

TEST_F(BridgeTest, TooManyArgumentsAreRejected) {
  // The three calls exceed limits of 0, 1 and 2 by one argument each.
  expect_rejected(call("get_app_version", {1}), "get_app_version takes at most 0 arguments");
  expect_rejected(call("drop_bone", {1, 2}), "drop_bone takes at most 1 arguments");
  expect_rejected(call("update_status", {"a", "b", "c"}), "update_status takes at most 2 arguments");
  // The refused drop_bone must not have run, or its script would be here.
  EXPECT_TRUE(h.window->scripts().empty());
}

TEST_F(BridgeTest, WrongArgumentKindNamesTheParameter) {
  expect_rejected(call("open_url", {5}), "expected parameter 1 to be a text");
  // A missing argument is reported just like one of the wrong kind. Parameters are counted from 1
  // in the messages.
  expect_rejected(call("open_url"), "expected parameter 1 to be a text");
  expect_rejected(call("open_download_folder", {Json::object()}), "expected parameter 1 to be a text");
  expect_rejected(call("update_status", {nullptr, "x"}), "expected parameter 1 to be a text");
  expect_rejected(call("update_status", {"FOUND_STATUS", 5}), "expected parameter 2 to be a text");
  // One argument is within the limit of two, so the count check passes and it is the read of the
  // second parameter that fails.
  expect_rejected(call("update_status", {"FOUND_STATUS"}), "expected parameter 2 to be a text");
  EXPECT_TRUE(h.opened().empty());
}

TEST_F(BridgeTest, ResultsAreJsonText) {
  // The payload is JSON text, so a text result arrives with its quotation marks.
  EXPECT_EQ(call("get_app_version").payload, R"("4.5.6")");
  EXPECT_EQ(call("get_worker_url").payload, R"("https://worker.example.test/")");
  // An operation with nothing to return still succeeds, and its payload is the JSON null.
  const Reply nothing = call("update_status", {"FOUND_STATUS", "1"});
  EXPECT_TRUE(nothing.ok);
  EXPECT_EQ(nothing.payload, "null");
  // params may be left out when there are none.
  EXPECT_EQ(send(R"({"id": 3, "method": "get_app_version"})").payload, R"("4.5.6")");
}

TEST_F(BridgeTest, FailingOperationsBecomeRejections) {
  OperationTable table;
  table.add("throws_error", 0, "", [](Api&, const Args&) -> Json { throw std::runtime_error("disk on fire"); });
  // An int is not a std::exception and carries no message, so the page gets a fixed sentence
  // instead.
  table.add("throws_other", 0, "", [](Api&, const Args&) -> Json { throw 42; });
  // The parse error's wording belongs to the JSON library, so the check below looks only at the
  // failure flag.
  table.add("throws_json", 0, "", [](Api&, const Args&) -> Json { return Json::parse("{"); });
  // The byte c3 opens a two-byte UTF-8 sequence that never ends. The JSON library's dump throws on
  // such text by default, so turning the result into a payload needs its own handling.
  table.add("bad_text", 0, "", [](Api&, const Args&) -> Json { return std::string("caf\xc3"); });
  const Bridge own{h.api, table, run_inline};

  expect_rejected(send(own, message("throws_error")), "disk on fire");
  expect_rejected(send(own, message("throws_other")), "the operation failed");
  EXPECT_FALSE(send(own, message("throws_json")).ok);
  // A result holding bytes that are not UTF-8 still becomes valid JSON text.
  const Reply text = send(own, message("bad_text"));
  EXPECT_TRUE(text.ok);
  // With exceptions off, parse returns a discarded value for invalid text, which is what this
  // looks for.
  EXPECT_FALSE(Json::parse(text.payload, nullptr, false).is_discarded()) << text.payload;
}

TEST_F(BridgeTest, ACallThatCannotStartIsRejectedOnce) {
  // This starter throws instead of running the work, as std::thread does when the system has no
  // thread to give. The error must turn into a reply and not escape from handle.
  const Bridge own{h.api, all_operations(), [](std::function<void()>) {
                     throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                   }};
  const Reply reply = send(own, message("get_app_version"));
  EXPECT_FALSE(reply.ok);
  // rfind with position 0 tests for a prefix. What follows is the system's own error text, which
  // differs between platforms.
  EXPECT_EQ(reply.payload.rfind("the call could not be started: ", 0), 0U) << reply.payload;
}

TEST_F(BridgeTest, DropBoneTakesAWholeNumberOrTextHoldingOne) {
  struct Case {
    Json value;
    const char* script;
  };
  // Fractions in numbers are cut toward zero, so 7.9 gives 7 and -7.9 gives -7. Text may have
  // white space around it and a leading plus sign.
  const std::vector<Case> accepted = {{7, "dropBone(7)"},   {"7", "dropBone(7)"},       {" 7 ", "dropBone(7)"},
                                      {7.9, "dropBone(7)"}, {"\t12\n", "dropBone(12)"}, {0, "dropBone(0)"},
                                      {-3, "dropBone(-3)"}, {"+8", "dropBone(8)"},      {-7.9, "dropBone(-7)"}};
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.value.dump());
    // The window keeps the scripts of earlier cases, so each case checks that exactly one was
    // added and that it is the last.
    const size_t before = h.window->scripts().size();
    const Reply reply = call("drop_bone", {c.value});
    EXPECT_TRUE(reply.ok) << reply.payload;
    EXPECT_EQ(reply.payload, "null");
    const auto scripts = h.window->scripts();
    ASSERT_EQ(scripts.size(), before + 1);
    EXPECT_EQ(scripts.back(), c.script);
  }
}

TEST_F(BridgeTest, DropBoneRefusesAnythingElse) {
  // Text is held to a stricter rule than numbers: "7.5" is refused although the number 7.9 is
  // accepted. Booleans are not taken as 0 or 1, and 1e300 and the twenty-digit text are beyond 64
  // bits.
  const std::vector<Json> refused = {"abc",
                                     "7.5",
                                     true,
                                     false,
                                     nullptr,
                                     "",
                                     "   ",
                                     "7abc",
                                     "0x10",
                                     "1e3",
                                     "7 7",
                                     Json::array({7}),
                                     Json::object({{"n", 7}}),
                                     1e300,
                                     "99999999999999999999"};
  for (const Json& value : refused) {
    expect_rejected(call("drop_bone", {value}), "expected parameter 1 to be a whole number");
  }
  expect_rejected(call("drop_bone"), "expected parameter 1 to be a whole number");
  EXPECT_TRUE(h.window->scripts().empty());
}

// A number past the signed range arrives as an unsigned JSON integer; it must
// not wrap around to a negative archive number.
TEST_F(BridgeTest, DropBoneRefusesNumbersPastTheSignedRange) {
  // This is 2 to the power 63, one more than the largest signed 64-bit value. Wrapped, it would
  // become -9223372036854775808.
  const Reply reply = send(R"({"id": 1, "method": "drop_bone", "params": [9223372036854775808]})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(h.window->scripts(), std::vector<std::string>{}) << "the page was told about a wrapped number";
}

TEST_F(BridgeTest, DropBoneRefusesTextWithTwoSigns) {
  // A single plus is allowed, so a reader that drops it and parses the rest would take this for
  // -7.
  expect_rejected(call("drop_bone", {"+-7"}), "expected parameter 1 to be a whole number");
  EXPECT_EQ(h.window->scripts(), std::vector<std::string>{});
}

TEST(BridgeCallbacks, CallbacksBeforeAMainWindowAreDropped) {
  testing::FakeToolkit toolkit;
  testing::FakeDesktop desktop;
  testing::FakeOs os;
  Api api(testing::test_config(), Paths{}, Services{toolkit, desktop, os.credentials, os.protector, os.launcher});
  const Bridge bridge{api, all_operations(), run_inline};
  int replies = 0;
  // A success adds 1 and a rejection 100, so a total of 1 means one successful reply and nothing
  // else. The call succeeds even though there is no window to run the script.
  bridge.handle(message("drop_bone", {3}), [&replies](bool ok, std::string) { replies += ok ? 1 : 100; });
  EXPECT_EQ(replies, 1);

  auto window = std::make_shared<testing::FakeWindow>();
  api.attach_main_window(window);
  bridge.handle(message("drop_bone", {4}), [&replies](bool ok, std::string) { replies += ok ? 1 : 100; });
  EXPECT_EQ(replies, 2);
  // Only the second call shows up: the script from before the window was attached is not kept and
  // replayed.
  EXPECT_EQ(window->scripts(), std::vector<std::string>{"dropBone(4)"});
}

TEST_F(BridgeTest, StatusBoardThroughTheBridge) {
  // The payload is compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(call("get_latest_updates").payload,
            R"({"status":{"FOUND_STATUS":"...","ZIP_NAME_STATUS":"...","ATTEMPT_STATUS":"..."},"messages":{}})");

  EXPECT_TRUE(call("update_status", {"ZIP_NAME_STATUS", "GoPro_2.zip"}).ok);
  EXPECT_TRUE(call("update_status", {"EXTRA", "x"}).ok);
  EXPECT_TRUE(call("update_status", {"FOUND_STATUS", "12 found"}).ok);
  // Known keys keep their places whatever order they were written in, and EXTRA comes after them
  // although it was set before FOUND_STATUS.
  EXPECT_EQ(call("get_latest_updates").payload,
            R"({"status":{"FOUND_STATUS":"12 found","ZIP_NAME_STATUS":"GoPro_2.zip","ATTEMPT_STATUS":"...",)"
            R"("EXTRA":"x"},"messages":{}})");
}

TEST_F(BridgeTest, ChooseFolderAnswersTheFolderOrNull) {
  h.toolkit.folder = "/home/someone/Downloads";
  EXPECT_EQ(call("choose_folder").payload, R"("/home/someone/Downloads")");
  // An empty folder stands for a cancelled dialog, which is a successful call answering null and
  // not a rejection.
  h.toolkit.folder.reset();
  const Reply cancelled = call("choose_folder");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.payload, "null");
  // The page passes the current folder, where the dialog opens.
  EXPECT_TRUE(call("choose_folder", {"/media/GoPro"}).ok);
  EXPECT_EQ(h.toolkit.started_in, "/media/GoPro");
}

TEST_F(BridgeTest, AnOpenerThatCannotStartIsToldToThePageAndNotesReachTheDesktop) {
  TempDir dir;
  h.desktop.opens = false;
  // The folder exists, so this false comes from the opener failing and not from the path check.
  EXPECT_EQ(call("open_download_folder", {dir.path().string()}).payload, "false");
  EXPECT_TRUE(call("show_notification", {"All done!", "2 archives \"quoted\""}).ok);
  std::lock_guard lock(h.desktop.mutex);
  // The fake joins title and body with a line break. The inner quotes must arrive as plain
  // characters, without the escaping they had in the message.
  EXPECT_EQ(h.desktop.notified, std::vector<std::string>{"All done!\n2 archives \"quoted\""});
}

TEST_F(BridgeTest, OpenDownloadFolderOpensOnlyExistingPathsAsAbsolutePaths) {
  TempDir dir;
  const auto root = std::filesystem::canonical(dir.path());
  std::filesystem::create_directories(root / "sub");
  std::filesystem::create_directories(root / "-x");
  write_text(root / "--help", "");
  // The relative names below are resolved against the working directory, so it has to be the
  // folder that holds them.
  ChangeDir here(root);

  // A path that is not there opens nothing, and the page hears so.
  for (const char* missing : {"", "absent", "/nonexistent/folder", "-absent"}) {
    const Reply reply = call("open_download_folder", {missing});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.payload, "false") << missing;
  }
  EXPECT_TRUE(h.opened().empty());

  // Names that begin with a dash could be read as options by a program given them as arguments.
  // They must still open, but in a form that cannot be mistaken for one.
  for (const std::string& path :
       {(root / "sub").string(), std::string("sub"), std::string("-x"), std::string("./-x"), std::string("--help")}) {
    SCOPED_TRACE(path);
    const size_t before = h.opened().size();
    const Reply reply = call("open_download_folder", {path});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.payload, "true");
    const auto opened = h.opened();
    ASSERT_EQ(opened.size(), before + 1);
    const std::filesystem::path target = opened.back();
    EXPECT_TRUE(target.is_absolute()) << target;
    EXPECT_NE(opened.back().front(), '-');
    // Compares the files reached and not the spelling, so "-x" and "./-x" may be written
    // differently in the result. For the first case, already absolute, root / path is just path.
    EXPECT_TRUE(std::filesystem::equivalent(target, root / path));
  }
}

TEST_F(BridgeTest, OpenUrlOpensOnlyHttpAndHttps) {
  const std::vector<std::string> allowed = {"https://example.com/", "http://example.com/a?b=c#d",
                                            "HTTPS://EXAMPLE.COM/"};
  for (const auto& url : allowed) EXPECT_TRUE(call("open_url", {url}).ok);
  // The addresses reach the opener unchanged, and the scheme is matched without regard to case.
  EXPECT_EQ(h.opened(), allowed);

  // Besides other schemes, this has addresses with no scheme, one with no host, and white space
  // before, after and inside an otherwise good address.
  for (const char* url :
       {"javascript:alert(1)", "javascript://example.com/%0Aalert(1)", "file:///etc/passwd", "data:text/html,<b>hi</b>",
        "-foo", "--help", "", "ftp://example.com/", "mailto:someone@example.com", "//example.com/", "example.com",
        "http://", " https://example.com/", "https://example.com/\n", "https://exa mple.com/"}) {
    // A refused address is not an error to the page: the call succeeds with null, and only the
    // list of opened addresses shows that nothing happened.
    const Reply reply = call("open_url", {url});
    EXPECT_TRUE(reply.ok) << url;
    EXPECT_EQ(reply.payload, "null");
  }
  EXPECT_EQ(h.opened(), allowed);
}

TEST_F(BridgeTest, PageScriptNamesEveryOperation) {
  const std::string script = bridge.page_script();
  const auto names = all_operations().names();
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) {
    // The quotation marks belong to the search, so a name that is merely part of a longer one does
    // not count as found.
    EXPECT_NE(script.find('"' + name + '"'), std::string::npos) << name;
  }
  for (const char* name : {"drop_bone", "choose_folder", "open_download_folder", "open_url", "get_worker_url",
                           "get_app_version", "update_status", "get_latest_updates"}) {
    EXPECT_NE(all_operations().find(name), nullptr) << name;
  }
}

// The README's list is the table: an operation added, dropped or given
// another argument count without its row there fails here.
TEST(BridgeTable, TheReadmeListsEveryOperationWithItsArgumentCount) {
  // The README is looked for two levels above the data folder. Without the variable, the relative
  // default works only when the test runs from the folder that holds tests.
  const char* data = std::getenv("BRINDLO_TEST_DATA");
  const std::filesystem::path readme =
      std::filesystem::path(data != nullptr ? data : "tests/shell") / ".." / ".." / "README.md";
  std::ifstream in(readme);
  ASSERT_TRUE(in) << readme;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The line break is part of the marker, so the compared text starts at the first character of
  // the next line.
  const std::string begin = "<!-- operations -->\n";
  const std::size_t from = text.find(begin);
  const std::size_t to = text.find("<!-- end of operations -->");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  // The match is exact, white space and the final line break included.
  EXPECT_EQ(text.substr(from + begin.size(), to - from - begin.size()), describe_operations(all_operations()))
      << "print the list with list_operations --markdown";

  // Every operation says what it does.
  const OperationTable table = all_operations();
  for (const auto& name : table.names()) EXPECT_FALSE(table.find(name)->summary.empty()) << name;
}

TEST(BridgeArgs, AccessorsCheckKindsAndNameTheParameter) {
  // Accessors count from 0 while their messages count from 1, so the number 5 at index 4 is
  // reported as parameter 5.
  const Args args(Json::array({"text", true, Json::object({{"k", 1}}), nullptr, 5}));
  EXPECT_EQ(args.size(), 5U);
  EXPECT_EQ(args.text(0), "text");
  EXPECT_TRUE(args.boolean(1, false));
  EXPECT_EQ(args.object(2), Json::object({{"k", 1}}));
  // A null counts as absent, just like an index past the end.
  EXPECT_FALSE(args.has(3));
  EXPECT_FALSE(args.has(9));
  EXPECT_TRUE(args.value(9).is_null());
  // A null or missing boolean takes its default.
  EXPECT_TRUE(args.boolean(3, true));
  EXPECT_FALSE(args.boolean(9, false));

  // Returns the text of the BridgeError a call throws, or "no error" when it returns normally.
  // Another kind of exception is not caught here and fails the test.
  const auto message_of = [](auto&& get) {
    try {
      get();
    } catch (const BridgeError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message_of([&] { (void)args.text(4); }), "expected parameter 5 to be a text");
  EXPECT_EQ(message_of([&] { (void)args.boolean(4, false); }), "expected parameter 5 to be a boolean");
  EXPECT_EQ(message_of([&] { (void)args.object(0); }), "expected parameter 1 to be an object");
  // Unlike a boolean, an object has no default to fall back on, so null is an error here.
  EXPECT_EQ(message_of([&] { (void)args.object(3); }), "expected parameter 4 to be an object");
  EXPECT_EQ(message_of([&] { (void)args.text(7); }), "expected parameter 8 to be a text");
}

}  // namespace
}  // namespace brindlo
