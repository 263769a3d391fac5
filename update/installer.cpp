#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "core/log.h"
#include "update/minisign.h"
#include "update/updater.h"

namespace brindlo {
namespace {

constexpr std::string_view kSuffix = ".run";
constexpr const char* kDefaultName = "Brindlo_Setup.run";
constexpr std::size_t kMaxSignatureSize = 64UL * 1024;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so a failed close of a written file is seen.
  void close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw std::runtime_error(std::string("cannot close the installer: ") + std::strerror(errno));
  }

 private:
  int fd_;
};

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write the installer");
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Created by mkdtemp, so 0700 and ours alone: no other user can put a file
// in it or swap one.
std::filesystem::path make_private_folder(const std::filesystem::path& temp) {
  std::string pattern = (temp / "brindlo-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a folder in " + temp.string());
  return pattern;
}

int create_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail("cannot create " + path.string());
  return fd;
}

std::string read_signature(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) fail("cannot open the installer's signature");
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read the installer's signature");
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxSignatureSize) throw std::runtime_error("the installer's signature is too large");
  }
}

}  // namespace

std::string installer_file_name(std::string_view download_url) {
  const std::size_t slash = download_url.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? download_url : download_url.substr(slash + 1);
  const bool separator = last.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (separator || !last.ends_with(kSuffix)) return kDefaultName;
  return std::string(last);
}

std::string default_signature_url(std::string_view download_url) {
  const std::size_t path_end = std::min(download_url.find('?'), download_url.find('#'));
  if (path_end == std::string_view::npos) return std::string(download_url) + ".minisig";
  std::string url(download_url.substr(0, path_end));
  url += ".minisig";
  url += download_url.substr(path_end);
  return url;
}

void Updater::download_update(const std::string& download_url) {
  start_worker([this, download_url] { _download_update_worker(download_url); });
}

void Updater::_download_update_worker(const std::string& download_url) {
  UpdatePage& page = environment_.page;
  std::filesystem::path folder;
  const auto fail_with = [&](const std::string& log_text, const char* message) {
    log::error(log_text);
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    page.onUpdateDownloadError(message);
  };
  try {
    const std::string name = installer_file_name(download_url);
    page.onUpdateDownloadProgress(0, "Starting download...");
    folder = make_private_folder(environment_.temp_folder);
    const std::filesystem::path installer = folder / name;

    Descriptor out(create_file(installer));
    long long total = 0;
    long long downloaded = 0;
    long long last_percent = -1;
    net::Request request;
    request.url = download_url;
    request.timeout = timing_.installer_timeout;
    request.keep_going = [this] { return !stopping_.load(); };
    request.on_length = [&total](long long length) { total = length > 0 ? length : 0; };
    environment_.http.stream(request, [&](std::string_view chunk) {
      write_all(out.get(), chunk);
      downloaded += static_cast<long long>(chunk.size());
      if (total > 0) {
        // Told when the whole-number percent moves, not per chunk.
        const long long percent = std::min(100LL, downloaded * 100 / total);
        if (percent != last_percent) {
          last_percent = percent;
          page.onUpdateDownloadProgress(percent, "Downloading...");
        }
      }
      return true;
    });
    if (::fsync(out.get()) != 0) fail("cannot flush the installer");
    out.close();

    const std::string signature_url = signature_urls_.with([&](const auto& urls) {
      const auto it = urls.find(download_url);
      return it == urls.end() ? default_signature_url(download_url) : it->second;
    });
    net::Request signature_request;
    signature_request.url = signature_url;
    signature_request.timeout = timing_.installer_timeout;
    signature_request.keep_going = request.keep_going;
    const net::Response signature = environment_.http.send(signature_request);
    if (signature.status != 200) {
      throw net::HttpError("the signature answered with status " + std::to_string(signature.status));
    }
    if (signature.body.size() > kMaxSignatureSize) throw std::runtime_error("the installer's signature is too large");
    Descriptor signature_file(create_file(installer.string() + ".minisig"));
    write_all(signature_file.get(), signature.body);
    signature_file.close();

    downloaded_.with([&](auto& paths) { paths.insert(installer.string()); });
    page.onUpdateDownloadProgress(100, "Download complete");
    page.onUpdateDownloadComplete(installer.string());
  } catch (const net::HttpError& error) {
    fail_with(std::string("Update download failed: ") + error.what(), "Download failed. Please try again.");
  } catch (const std::exception& error) {
    fail_with(std::string("Update download error: ") + error.what(), "An error occurred during download.");
  }
}

void Updater::launch_checked(const std::string& installer_path) {
  if (settings_.public_key.empty()) throw std::runtime_error("no update key configured");
  const minisign::PublicKey key = minisign::parse_public_key(settings_.public_key);
  // Each download is started at most once, however often the page asks.
  const bool ours = downloaded_.with([&](auto& paths) { return paths.erase(installer_path) == 1; });
  if (!ours) throw std::runtime_error("not an installer this program downloaded");
  // The one open file is checked, made executable and started.
  Descriptor program(::open(installer_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (program.get() < 0) fail("cannot open the installer");
  struct stat info {};
  if (::fstat(program.get(), &info) != 0) fail("cannot read the installer");
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) throw std::runtime_error("the installer is not our file");
  minisign::verify_file(program.get(), read_signature(installer_path + ".minisig"), key);
  if (::fchmod(program.get(), 0700) != 0) fail("cannot make the installer executable");
  environment_.launcher.start(program.get(), installer_path);
}

void Updater::install_update(const std::string& installer_path) {
  log::info("Launching installer: " + installer_path);
  try {
    launch_checked(installer_path);
  } catch (const std::exception& error) {
    log::error(std::string("Failed to launch installer: ") + error.what());
    environment_.page.onUpdateDownloadError(std::string("Failed to launch installer: ") + error.what());
    return;
  }
  std::this_thread::sleep_for(timing_.close_delay);
  if (environment_.close_main_window) environment_.close_main_window();
}

}  // namespace brindlo
