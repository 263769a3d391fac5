#include <glib.h>

#include "platform/linux/gtk_toolkit.h"

namespace brindlo::platform {
namespace {

class LinuxDesktop final : public Desktop {
 public:
  void open_path(const std::filesystem::path& path) override { launch(path.string()); }
  void open_url(const std::string& url) override { launch(url); }

 private:
  // xdg-open with the target as its one argument: no shell, and no wait.
  // Without DO_NOT_REAP_CHILD GLib double-forks, so no zombie is left behind.
  static void launch(const std::string& target) {
    std::string program = "xdg-open";
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(
            nullptr, argv, nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, nullptr, &error)) {
      g_clear_error(&error);
    }
  }
};

}  // namespace

std::unique_ptr<Desktop> make_linux_desktop() { return std::make_unique<LinuxDesktop>(); }

}  // namespace brindlo::platform
