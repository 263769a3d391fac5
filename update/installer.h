#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "core/locked.h"
#include "net/http.h"
#include "platform/launcher.h"
#include "update/update_page.h"

namespace brindlo {

// The installer's file name for a download URL: its last segment when that
// ends in ".run" and holds no path separator, else "Brindlo_Setup.run".
std::string installer_file_name(std::string_view download_url);

// Where an installer's signature is when the feed does not say: ".minisig"
// appended to the URL's path, its query kept.
std::string default_signature_url(std::string_view download_url);

// An installer's download into a private folder of its own, with its
// signature beside it, and the checked start of an installer it downloaded.
class Installer {
 public:
  struct Needs {
    const net::HttpClient& http;
    UpdatePage& page;
    platform::Launcher& launcher;
    std::filesystem::path temp_folder;  // installers go into private folders inside it
    std::chrono::milliseconds timeout;  // each of the two requests
  };
  explicit Installer(Needs needs) : needs_(std::move(needs)) {}
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // Fetches the installer, then its signature from `signature_url()`, and
  // tells the page how it goes. Stops when `keep_going` turns false.
  void download(const std::string& download_url, const std::function<std::string()>& signature_url,
                const std::function<bool()>& keep_going);
  // Starts an installer this object downloaded, at most once, and only when
  // its signature holds under `public_key` for the open file that is then
  // started. Throws saying why not.
  void launch(const std::string& installer_path, const std::string& public_key);

 private:
  const Needs needs_;
  Locked<std::set<std::string>> downloaded_;  // full paths of installers fetched
};

}  // namespace brindlo
