#include "shell/app.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/options.h"
#include "core/log.h"
#include "core/paths.h"
#include "net/http.h"
#include "platform/files.h"
#include "platform/schedule.h"
#include "platform/system.h"
#include "shell/api.h"
#include "shell/bridge.h"
#include "shell/timing.h"

namespace brindlo {
namespace {

constexpr int kWindowWidth = 550;
constexpr int kWindowHeight = 800;

int fail_start(std::string_view reason) {
  std::fprintf(stderr, "Brindlo cannot start: %.*s\n", static_cast<int>(reason.size()), reason.data());
  return 1;
}

// Release builds read no arguments at all. A test build lets WebKitWebDriver
// drive the main window when it is started with --automation.
bool automation_requested(int argc, char** argv) {
  if constexpr (BRINDLO_TEST_BUILD) {
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]) == "--automation") return true;
    }
  }
  (void)argc;
  (void)argv;
  return false;
}

// The resource and data folders and the configuration, for the window and
// the command line alike.
std::optional<std::pair<Paths, Config>> settle_start(std::string& failure) {
  Paths paths;
  Config config;
  try {
    paths.base = find_base_path(current_executable());
    const auto data = data_path_from_environment();
    if (!data) {
      failure = "neither LOCALAPPDATA nor a home folder is known";
      return std::nullopt;
    }
    paths.data = *data;
    create_folder(paths.data);
    // Sessions and settings live here: no one else may look in.
    platform::make_owner_only_folder(paths.data);
    config = load_config(paths.base / "config.json");
  } catch (const std::exception& error) {
    failure = error.what();
    return std::nullopt;
  }
  return std::pair{std::move(paths), std::move(config)};
}

}  // namespace

int run_program(int argc, char** argv) {
  net::global_init();  // before any thread starts
  // With arguments it is the command line, which never starts the GUI and
  // does not take the window's single-instance name.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (cli::wants_command_line(args)) {
    const int code = cli::run_command(args, settle_start);
    std::fflush(nullptr);
    platform::exit_now(code);
  }
  std::string failure;
  auto settled = settle_start(failure);
  if (!settled) return fail_start(failure);
  auto& [paths, config] = *settled;

  // A second launch only brings the first one's window to the front: two
  // programs never share one data folder.
  if (!platform::claim_single_instance(instance_id(paths.data))) return 0;
  tidy_data_folder(paths.data, Timing{}.leftover_age);

  log::start(paths.data / "brindlo.log");

  platform::ToolkitOptions toolkit_options;
  toolkit_options.data_folder = paths.data / "webview" / "data";
  toolkit_options.cache_folder = paths.data / "webview" / "cache";
  toolkit_options.automation = automation_requested(argc, argv);
  toolkit_options.app_version = config.app_version;
  std::string toolkit_error;
  auto toolkit = platform::make_toolkit(toolkit_options, toolkit_error);
  if (!toolkit) return fail_start(toolkit_error);
  auto desktop = platform::make_desktop();
  // The Secret Service holds the GoPro credentials and the key that seals
  // secrets written to the data folder. Without one nothing secret is written.
  auto secrets = platform::make_secret_services();
  auto launcher = platform::make_launcher();
  auto scheduler = platform::make_user_scheduler();

  // Both live until the process ends: bridge threads may still use them.
  static Api* api = new Api(
      config, paths,
      Services{*toolkit, *desktop, *secrets.credentials, *secrets.protector, *launcher, nullptr, scheduler.get()});
  static Bridge* bridge = new Bridge(*api, all_operations(api->updates_itself()));

  platform::WindowOptions main;
  main.title = kWindowTitle;
  main.width = kWindowWidth;
  main.height = kWindowHeight;
  main.resizable = false;
  main.file = paths.base / "gui.html";
  main.main = true;
  main.bridge_script = bridge->page_script();
  main.on_message = [](std::string message, const platform::BridgeReply& reply) {
    bridge->handle(std::move(message), reply);
  };
  main.on_load = [](platform::Window& window) { window.eval("window.brindlo.isReady = true;"); };
  main.on_close_request = [] { return api->close_requested(); };
  api->attach_main_window(toolkit->open_window(std::move(main)));

  toolkit->run();

  // The main window has closed; a run was asked about and given its moment to
  // clean up (quit_app). Whatever still runs is told to stop, and the process
  // ends now: every file we write is replaced atomically, unfinished archives
  // never carry their final name, and the next run removes them.
  api->cancel_download();
  log::info("Main window closed; exiting.");
  std::fflush(nullptr);
  platform::exit_now(0);
}

}  // namespace brindlo
