/*
 * Maps the operation names the page can call to methods of Api. Each entry holds a name, an
 * argument count, a description and a small lambda that unpacks the positional arguments and
 * forwards them. all_operations fills a new table from one function per subject and returns it to
 * the caller, which gives it to a Bridge. The lambdas capture nothing and get the Api on each
 * call, so the table holds no program state.
 */
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/whole_number.h"
#include "shell/api.h"
#include "shell/bridge.h"

// The one table of bridge operations. A later subsystem adds its entries here,
// calling the Api methods that forward to its object.
namespace brindlo {
namespace {

// The answer of operations that have no result. It is a Json null, so their lambdas return Json
// like the others.
Json nothing() { return nullptr; }

// The number after each name counts the arguments an operation can take, including those the page
// may leave out: login is entered with 3, yet a call with two succeeds because its lambda supplies
// the third. Keep the number in step with the highest index the lambda reads, plus one.
void add_shell_operations(OperationTable& table) {
  table.add("drop_bone", 1, "the page tells of a finished archive: the program adds its bone",
            [](Api& api, const Args& args) {
              api.drop_bone(args.value(0));
              return nothing();
            });
  table.add("choose_folder", 1, "asks for a folder in the system dialog, opening in the one given; the folder or null",
            [](Api& api, const Args& args) -> Json {
              // Without an argument the Api gets an empty string as the starting folder. The
              // lambda declares Json as its return type because its two returns, a folder and a
              // null, must convert to one type.
              if (auto folder = api.choose_folder(args.has(0) ? args.text(0) : std::string())) return *folder;
              return nothing();
            });
  table.add("open_download_folder", 1, "opens the download folder in the file manager; whether it could",
            [](Api& api, const Args& args) -> Json { return api.open_download_folder(args.text(0)); });
  table.add("show_title_progress", 1,
            "puts a run's percentage (a whole number 0 to 100) before the window's title; null takes it away",
            [](Api& api, const Args& args) {
              // Passes the raw value and not a number, since null is a meaningful argument here:
              // it takes the percentage away.
              api.show_title_progress(args.value(0));
              return nothing();
            });
  table.add("folder_access", 1, "whether archives can go into a folder: writable, missing, unwritable or full",
            [](Api& api, const Args& args) { return api.folder_access(args.text(0)); });
  table.add("show_notification", 2, "shows a desktop notification with a title and a text",
            [](Api& api, const Args& args) {
              api.show_notification(args.text(0), args.text(1));
              return nothing();
            });
  table.add("open_url", 1, "opens an https address in the browser; anything else is ignored",
            [](Api& api, const Args& args) {
              api.open_url(args.text(0));
              return nothing();
            });
  table.add("get_worker_url", 0, "the account service's address",
            [](Api& api, const Args&) -> Json { return api.get_worker_url(); });
  table.add("get_app_version", 0, "the program's version",
            [](Api& api, const Args&) -> Json { return api.get_app_version(); });
  table.add("update_status", 2, "sets one status text, as the page keeps its own marks there",
            [](Api& api, const Args& args) {
              // Both arguments are texts, the key first and then the value, so swapping them would
              // raise no type error.
              api.update_status(args.text(0), args.text(1));
              return nothing();
            });
  table.add("get_latest_updates", 0, "the status texts, with each text's key and values",
            [](Api& api, const Args&) { return api.get_latest_updates(); });
  table.add("get_backup_schedule", 0, "automatic backups: the choice, the last run and its outcome, the next run",
            [](Api& api, const Args&) { return api.get_backup_schedule(); });
  table.add("set_backup_schedule", 2, "turns automatic backups off, daily or weekly at a time; the state it leaves",
            [](Api& api, const Args& args) {
              // The time may be left out, as when backups are turned off; the Api then gets an
              // empty string for it. The Api's result goes back to the page, so it can show the
              // new state without a second call.
              return api.set_backup_schedule(args.text(0), args.has(1) ? args.text(1) : std::string());
            });
  // The last step of closing by the user: Page::onCloseRequested tells the page, which saves and
  // then calls this. Timing::close_save_limit, 2000 ms unless changed, bounds how long the page
  // has for it.
  table.add("quit_app", 0, "closes the program once the page has saved what it holds", [](Api& api, const Args&) {
    api.quit_app();
    return nothing();
  });
}

// Sign-in, sign-up and the mail operations answer null whatever happens. The page learns the
// outcome from callbacks such as onUserLoginSuccess, onUserAuthFailure or
// onEmailVerificationSuccess, so a successful bridge call does not mean a successful sign-in.
void add_account_operations(OperationTable& table) {
  table.add("load_app_settings", 0, "the saved settings",
            [](Api& api, const Args&) { return api.load_app_settings(); });
  table.add("save_app_settings", 1, "saves the settings", [](Api& api, const Args& args) {
    // Read as an object here, unlike the raw value(0) of drop_bone.
    api.save_app_settings(args.object(0));
    return nothing();
  });
  table.add("is_setup_complete", 0, "whether the first-run set-up is done",
            [](Api& api, const Args&) -> Json { return api.is_setup_complete(); });
  table.add("get_available_languages", 0, "the languages the page has texts for",
            [](Api& api, const Args&) -> Json { return api.get_available_languages(); });
  table.add("get_system_language", 0, "the system's language when the program carries it, else empty",
            [](Api& api, const Args&) -> Json { return api.get_system_language(); });
  table.add("load_locale", 1, "one language's texts",
            [](Api& api, const Args& args) { return api.load_locale(args.text(0)); });
  table.add("js_is_ready", 0, "the page is up: the start-up sequence runs", [](Api& api, const Args&) {
    api.js_is_ready();
    return nothing();
  });
  table.add("login", 3, "signs in to the account service (e-mail, password, remember me)",
            [](Api& api, const Args& args) {
              // Leaving out the third argument means remember me: a call with e-mail and password
              // alone keeps a session file, and one with false as the third leaves none.
              api.login(args.text(0), args.text(1), args.boolean(2, true));
              return nothing();
            });
  table.add("signup", 5, "creates an account (e-mail, password, first name, last name, company)",
            [](Api& api, const Args& args) {
              // Five texts told apart by position alone. Changing the order here without changing
              // the page would file a name under the wrong field and raise no error.
              api.signup(args.text(0), args.text(1), args.text(2), args.text(3), args.text(4));
              return nothing();
            });
  table.add("verify_email", 2, "confirms a new account with its mailed code", [](Api& api, const Args& args) {
    api.verify_email(args.text(0), args.text(1));
    return nothing();
  });
  table.add("resend_verification", 1, "mails a new code", [](Api& api, const Args& args) {
    api.resend_verification(args.text(0));
    return nothing();
  });
  table.add("forgot_password", 1, "mails a password reset link", [](Api& api, const Args& args) {
    api.forgot_password(args.text(0));
    return nothing();
  });
  table.add("logout", 0, "signs out of the account", [](Api& api, const Args&) {
    api.logout();
    return nothing();
  });
}

// The two sign-in operations answer null; Page has onAuthSuccess and onGoProLoginCancelled to
// report how a sign-in went. The stored e-mail and password belong to the signed-in account, so
// saving them without one gives false.
void add_gopro_operations(OperationTable& table) {
  table.add("get_clipboard_cookie", 0, "signs in to GoPro with a cookie pasted from the clipboard",
            [](Api& api, const Args&) {
              api.get_clipboard_cookie();
              return nothing();
            });
  table.add("login_gopro_native", 1, "signs in to GoPro in its own login window", [](Api& api, const Args& args) {
    // A missing argument counts as false.
    api.login_gopro_native(args.boolean(0, false));
    return nothing();
  });
  table.add("save_gopro_creds", 2, "keeps the GoPro e-mail and password in the system's keyring",
            [](Api& api, const Args& args) -> Json { return api.save_gopro_creds(args.text(0), args.text(1)); });
  // Gives an empty text when no account is signed in, so the page needs no null check.
  table.add("get_saved_gopro_email", 0, "the GoPro e-mail kept for the account",
            [](Api& api, const Args&) -> Json { return api.get_saved_gopro_email(); });
}

// Kept apart from the other groups because all_operations adds these three entries only when
// self_update is true.
void add_update_operations(OperationTable& table) {
  table.add("check_for_updates", 1, "checks the version feed (now, when forced; else at most weekly)",
            [](Api& api, const Args& args) {
              // Leaving out the argument means an unforced check, which is held to the weekly
              // limit.
              api.check_for_updates(args.boolean(0, false));
              return nothing();
            });
  table.add("download_update", 1, "downloads a newer installer and its signature", [](Api& api, const Args& args) {
    api.download_update(args.text(0));
    return nothing();
  });
  table.add("install_update", 1, "starts a downloaded installer whose signature holds, then closes",
            [](Api& api, const Args& args) {
              api.install_update(args.text(0));
              return nothing();
            });
}

// Runs and folder checks report through page callbacks or the status record, and the operations
// that start them answer null. preview_download and folder_contents instead return what they find
// as the call's own result.
void add_library_operations(OperationTable& table) {
  table.add("start_download", 1, "starts a run for a request (folder, base name, sizes, date filter)",
            [](Api& api, const Args& args) {
              api.start_download(args.object(0));
              return nothing();
            });
  table.add("start_download_unauthenticated", 1, "without a GoPro sign-in: asks for one",
            [](Api& api, const Args& args) {
              // Takes the raw value where start_download asks for an object, so the request is
              // handed on in whatever form the page sent it.
              api.start_download_unauthenticated(args.value(0));
              return nothing();
            });
  table.add("cancel_download", 0, "stops the run after the archive it is making", [](Api& api, const Args&) {
    api.cancel_download();
    return nothing();
  });
  table.add("refresh_media_list", 1,
            "lists the library afresh now, with progress in the status record; Cancel stops it",
            [](Api& api, const Args& args) {
              api.refresh_media_list(args.text(0));
              return nothing();
            });
  table.add("preview_download", 1, "what the next run for a request would fetch, without fetching",
            [](Api& api, const Args& args) { return api.preview_download(args.object(0)); });
  table.add("folder_contents", 1,
            "what a folder holds: each archive made there with its dates, items and size, and how much of the library",
            [](Api& api, const Args& args) { return api.folder_contents(args.text(0)); });
  table.add("check_folder", 1, "reads every archive of the folder and reports what it holds against the library",
            [](Api& api, const Args& args) {
              // Answers null; progress and the final report reach the page through
              // onFolderCheckProgress and onFolderCheckDone.
              api.check_folder(args.text(0));
              return nothing();
            });
  table.add("cancel_folder_check", 0, "stops a folder check", [](Api& api, const Args&) {
    api.cancel_folder_check();
    return nothing();
  });
}

#if BRINDLO_TEST_BUILD
// Test builds only: a call that keeps its bridge thread busy, so tests can
// close the window while work is still running, and one that sends any text
// through the page callback path.
void add_test_operations(OperationTable& table) {
  table.add("test_sleep", 1, "test builds: keeps a bridge thread busy for a while", [](Api&, const Args& args) {
    // Anything that is not a whole number counts as 0, and the clamp keeps the wait between 0 and
    // 60000 ms: -5 becomes 0 and 90000 becomes 60000, so a bad value cannot hold the thread for
    // more than a minute.
    const long long millis = whole_number(args.value(0)).value_or(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(millis, 0LL, 60000LL)));
    return nothing();
  });
  table.add("test_page_callback", 1, "test builds: sends a text through the page callback path",
            [](Api& api, const Args& args) {
              // Goes through the Api's own page object, so the text is turned into a script in the
              // same way as for the real callbacks.
              api.page().onTestCallback(args.text(0));
              return nothing();
            });
}
#endif

}  // namespace

OperationTable all_operations(bool self_update) {
  OperationTable table;
  add_shell_operations(table);
  add_account_operations(table);
  add_gopro_operations(table);
  add_library_operations(table);
  // With self_update false the table has no entry under the update names at all, rather than
  // entries that refuse.
  if (self_update) add_update_operations(table);
#if BRINDLO_TEST_BUILD
  // The guard must match the one around add_test_operations, or other builds would call a function
  // that does not exist.
  add_test_operations(table);
#endif
  return table;
}

}  // namespace brindlo
