#include "shell/desktop_operations.h"

#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "core/whole_number.h"
#include "net/url.h"
#include "platform/path_text.h"
#include "platform/wait.h"
#include "shell/bridge.h"

namespace brindlo {

void DesktopOperations::drop_bone(const Json& number) {
  const auto whole = whole_number(number);
  if (!whole) throw BridgeError("expected parameter 1 to be a whole number");
  page_.dropBone(*whole);
}

std::optional<std::string> DesktopOperations::choose_folder(const std::string& start) {
  // The user may take as long as they like; the dialog always answers.
  return platform::wait_for<std::string>(
      [this, &start](auto done) { toolkit_.choose_folder_in(start, std::move(done)); }, std::nullopt);
}

bool DesktopOperations::open_download_folder(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  // An absolute path never starts with "-", so the opener cannot take it for an option.
  const auto absolute = std::filesystem::absolute(platform::path_from_utf8(path), error);
  if (error || !std::filesystem::exists(absolute, error)) return false;
  return desktop_.open_path_watched(absolute, [this, path] { page_.onOpenFolderFailed(path); });
}

void DesktopOperations::open_url(const std::string& url) {
  const auto parts = net::parse_url(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
    log::warning("open_url refused a URL that is not http or https");
    return;
  }
  desktop_.open_url(url);
}

}  // namespace brindlo
