#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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

// An installer with no size in the feed may be this large at most.
inline constexpr std::uint64_t kMaxInstallerBytes = 1ULL << 30;

// What the version feed offered with an installer.
struct InstallerOffer {
  std::string version;                           // the feed's latest_version
  std::string signature_url;                     // where its .minisig is
  std::uint64_t max_bytes = kMaxInstallerBytes;  // the feed's size, else the default
};

// An installer whose signature held, open and executable, ready to start.
struct CheckedInstaller {
  platform::InputFile file;
  std::string path;
};

// An installer's download into a private folder of its own, with its
// signature beside it, and the checked start of an installer it downloaded.
// Its signature's trusted comment must name the version offered and the
// installer's file name ("version:2.1.0 file:Brindlo-2.1.0-linux-x86_64.run"),
// so that no older installer signed with the same key can pass as the offer.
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

  // Fetches the installer, at most the offer's size and what the disk has
  // room for, then its signature, and tells the page how it goes. Stops when
  // `keep_going` turns false.
  void download(const std::string& download_url, const InstallerOffer& offer, const std::function<bool()>& keep_going);
  // Checks an installer this object downloaded, at most once: its signature
  // must hold under `public_key` for the open file, and name the offered
  // version, newer than `running_version`. Throws saying why not; a refused
  // installer's folder is removed.
  CheckedInstaller check(const std::string& installer_path, const std::string& public_key,
                         const std::string& running_version);
  // Starts a checked installer; throws when it cannot be started, and its
  // folder is removed then.
  void start(CheckedInstaller& installer);
  // Removes a checked installer that will not be started.
  static void discard(const CheckedInstaller& installer);

 private:
  const Needs needs_;
  // Full paths of installers fetched, with the version each was offered as.
  Locked<std::map<std::string, std::string>> downloaded_;
};

}  // namespace brindlo
