#include "update/installer.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/messages.h"
#include "platform/files.h"
#include "update/minisign.h"

namespace brindlo {
namespace {

constexpr std::string_view kSuffix = ".run";
constexpr const char* kDefaultName = "Brindlo_Setup.run";
constexpr std::size_t kMaxSignatureSize = 64UL * 1024;

// Runs `step`; an OS refusal becomes "<what>: <the OS's reason>".
template <class Step>
auto or_fail(const std::string& what, Step&& step) {
  try {
    return step();
  } catch (const std::system_error& error) {
    throw std::runtime_error(what + ": " + error.code().message());
  }
}

std::string read_signature(const std::filesystem::path& path) {
  auto file = or_fail("cannot open the installer's signature", [&] { return platform::InputFile::open(path); });
  std::string text;
  char buffer[4096];
  for (;;) {
    const std::size_t n =
        or_fail("cannot read the installer's signature", [&] { return file.read(buffer, sizeof buffer); });
    if (n == 0) return text;
    text.append(buffer, n);
    if (text.size() > kMaxSignatureSize) throw std::runtime_error("the installer's signature is too large");
  }
}

platform::OutputFile create_file(const std::filesystem::path& path) {
  return or_fail("cannot create " + path.string(),
                 [&] { return platform::OutputFile::create_new(path, platform::Access::owner_only); });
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

void Installer::download(const std::string& download_url, const std::function<std::string()>& signature_url,
                         const std::function<bool()>& keep_going) {
  UpdatePage& page = needs_.page;
  std::filesystem::path folder;
  const auto fail_with = [&](const std::string& log_text, const Message& message) {
    log::error(log_text);
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    page.onUpdateDownloadError(message);
  };
  try {
    const std::string name = installer_file_name(download_url);
    page.onUpdateDownloadProgress(0, msg::kUpdateStarting());
    folder = or_fail("cannot create a folder in " + needs_.temp_folder.string(),
                     [&] { return platform::create_private_folder(needs_.temp_folder, "brindlo-update-"); });
    const std::filesystem::path installer = folder / name;

    platform::OutputFile out = create_file(installer);
    long long total = 0;
    long long downloaded = 0;
    long long last_percent = -1;
    net::Request request;
    request.url = download_url;
    request.timeout = needs_.timeout;
    request.keep_going = keep_going;
    request.on_length = [&total](long long length) { total = length > 0 ? length : 0; };
    needs_.http.stream(request, [&](std::string_view chunk) {
      or_fail("cannot write the installer", [&] { out.write(chunk); });
      downloaded += static_cast<long long>(chunk.size());
      if (total > 0) {
        // Told when the whole-number percent moves, not per chunk.
        const long long percent = std::min(100LL, downloaded * 100 / total);
        if (percent != last_percent) {
          last_percent = percent;
          page.onUpdateDownloadProgress(percent, msg::kUpdateDownloading());
        }
      }
      return true;
    });
    or_fail("cannot flush the installer", [&] { out.flush(); });
    or_fail("cannot close the installer", [&] { out.close(); });

    net::Request signature_request;
    signature_request.url = signature_url();
    signature_request.timeout = needs_.timeout;
    signature_request.keep_going = keep_going;
    const net::Response signature = needs_.http.send(signature_request);
    if (signature.status != 200) {
      throw net::HttpError("the signature answered with status " + std::to_string(signature.status));
    }
    if (signature.body.size() > kMaxSignatureSize) throw std::runtime_error("the installer's signature is too large");
    platform::OutputFile signature_file = create_file(installer.string() + ".minisig");
    or_fail("cannot write the installer", [&] { signature_file.write(signature.body); });
    or_fail("cannot close the installer", [&] { signature_file.close(); });

    downloaded_.with([&](auto& paths) { paths.insert(installer.string()); });
    page.onUpdateDownloadProgress(100, msg::kUpdateComplete());
    page.onUpdateDownloadComplete(installer.string());
  } catch (const net::HttpError& error) {
    fail_with(std::string("Update download failed: ") + error.what(), msg::kUpdateFailed());
  } catch (const std::exception& error) {
    fail_with(std::string("Update download error: ") + error.what(), msg::kUpdateError());
  }
}

void Installer::launch(const std::string& installer_path, const std::string& public_key) {
  if (public_key.empty()) throw std::runtime_error("no update key configured");
  const minisign::PublicKey key = minisign::parse_public_key(public_key);
  // Each download is started at most once, however often the page asks.
  const bool ours = downloaded_.with([&](auto& paths) { return paths.erase(installer_path) == 1; });
  if (!ours) throw std::runtime_error("not an installer this program downloaded");
  // The one open file is checked, made executable and started.
  auto program = or_fail("cannot open the installer", [&] { return platform::InputFile::open(installer_path); });
  const bool own = or_fail("cannot read the installer", [&] { return program.is_own_regular_file(); });
  if (!own) throw std::runtime_error("the installer is not our file");
  minisign::verify_file(program, read_signature(installer_path + ".minisig"), key);
  or_fail("cannot make the installer executable", [&] { program.make_owner_executable(); });
  needs_.launcher.start(program, installer_path);
}

}  // namespace brindlo
