#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "platform/toolkit.h"
#include "shell/page.h"

namespace brindlo {

// The bridge operations that reach the desktop: the folder dialog, the file
// manager, the browser, and the bone the page may ask for.
class DesktopOperations {
 public:
  DesktopOperations(platform::Toolkit& toolkit, platform::Desktop& desktop, Page& page)
      : toolkit_(toolkit), desktop_(desktop), page_(page) {}

  // Throws BridgeError for anything but a whole number.
  void drop_bone(const Json& number);
  // Opens in `start` (the current folder) when it is one.
  std::optional<std::string> choose_folder(const std::string& start = {});
  // False when there is no such folder or it could not be opened.
  bool open_download_folder(const std::string& path);
  void show_notification(const std::string& title, const std::string& body) { desktop_.notify(title, body); }
  void open_url(const std::string& url);

 private:
  platform::Toolkit& toolkit_;
  platform::Desktop& desktop_;
  Page& page_;
};

}  // namespace brindlo
