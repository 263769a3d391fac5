/*
 * Downloads an update installer with its signature, checks the pair and starts the program.
 * download() puts both files in a fresh private folder and records the installer's path with the
 * offered version. check() uses up that record, verifies the signature and its comment, and
 * returns the open file, which start() launches. Failures once the folder exists remove it:
 * download() reports them to the page, while check() and start() throw. A caller that decides
 * against starting a checked installer calls discard().
 */
#include "update/installer.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/messages.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "update/minisign.h"
#include "update/updater.h"

namespace brindlo {
namespace {

#ifdef _WIN32
constexpr std::string_view kSuffix = ".exe";
constexpr const char* kDefaultName = "Brindlo_Setup.exe";
#else
constexpr std::string_view kSuffix = ".run";
constexpr const char* kDefaultName = "Brindlo_Setup.run";
#endif
// Limits the signature both when it is fetched and when it is read back from disk.
constexpr std::size_t kMaxSignatureSize = 64UL * 1024;
constexpr std::string_view kFolderPrefix = "brindlo-update-";

// Runs `step`; an OS refusal becomes "<what>: <the OS's reason>".
template <class Step>
auto or_fail(const std::string& what, Step&& step) {
  // Only system errors are reworded; other exceptions pass through unchanged.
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
    // Tested after each block, so the text outgrows the limit by at most one buffer before this
    // throws.
    if (text.size() > kMaxSignatureSize) throw std::runtime_error("the installer's signature is too large");
  }
}

platform::OutputFile create_file(const std::filesystem::path& path) {
  return or_fail("cannot create " + platform::path_to_utf8(path),
                 [&] { return platform::OutputFile::create_new(path, platform::Access::owner_only); });
}

// Only a folder of ours: one the downloads make, "brindlo-update-XXXXXX".
void remove_folder(const std::filesystem::path& folder) {
  // The folder is empty when a download failed before creating one. The prefix test keeps a path
  // from elsewhere from having its parent folder deleted.
  if (folder.empty() || !platform::path_to_utf8(folder.filename()).starts_with(kFolderPrefix)) return;
  // Cleanup runs while another failure is being handled, so an error from the removal is dropped
  // and does not replace it.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// The trusted comment's words: "version:V" must name the offered version,
// newer than the running one, and "file:NAME" the installer's file name.
void check_trusted_comment(std::string_view comment, const std::string& offered, const std::string& file_name,
                           const std::string& running_version) {
  std::optional<std::string_view> version;
  std::optional<std::string_view> file;
  for (std::size_t at = 0; at < comment.size();) {
    // With no blank left, the word runs to the end and the next position lies past it, which ends
    // the loop. In "version:2.1 file:a.run" the first word ends at 11 and the next starts at 12.
    // Repeated blanks give empty words that match nothing, and a repeated key keeps its last
    // value.
    const std::size_t end = std::min(comment.find_first_of(" \t", at), comment.size());
    const std::string_view word = comment.substr(at, end - at);
    if (word.starts_with("version:")) version = word.substr(8);
    if (word.starts_with("file:")) file = word.substr(5);
    at = end + 1;
  }
  // The version must match the offer as exact text; a missing word is refused like a wrong one.
  if (!version || *version != offered) {
    throw minisign::Refused("the signature is not for version " + offered);
  }
  if (!file || *file != file_name) throw minisign::Refused("the signature is not for " + file_name);
  if (!Updater::_compare_versions(running_version, offered)) {
    throw minisign::Refused("version " + offered + " is not newer than this one");
  }
}

}  // namespace

// Takes what follows the last slash if it ends in the platform's suffix, otherwise the default
// name. On Linux "a/b.run" gives "b.run", while "a/b.run?x=1" gives the default because the query
// hides the suffix.
std::string installer_file_name(std::string_view download_url) {
  const std::size_t slash = download_url.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? download_url : download_url.substr(slash + 1);
  // The explicit length 3 brings the NUL into the set; without it the literal would end there.
  const bool separator = last.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (separator || !last.ends_with(kSuffix)) return kDefaultName;
  return std::string(last);
}

std::string default_signature_url(std::string_view download_url) {
  // npos is the largest value, so min picks whichever mark comes first, or npos when there is
  // neither. "a.run?x=1" becomes "a.run.minisig?x=1".
  const std::size_t path_end = std::min(download_url.find('?'), download_url.find('#'));
  if (path_end == std::string_view::npos) return std::string(download_url) + ".minisig";
  std::string url(download_url.substr(0, path_end));
  url += ".minisig";
  url += download_url.substr(path_end);
  return url;
}

// Standard exceptions do not leave this method's try block; they become one error message to the
// page. The installer is complete on disk before its signature is requested.
void Installer::download(const std::string& download_url, const InstallerOffer& offer,
                         const std::function<bool()>& keep_going) {
  UpdatePage& page = needs_.page;
  // Declared outside the try block so that fail_with can still remove it from the catch clauses.
  std::filesystem::path folder;
  const auto fail_with = [&](const std::string& log_text, const Message& message) {
    log::error(log_text);
    remove_folder(folder);
    page.onUpdateDownloadError(message);
  };
  try {
    const std::string name = installer_file_name(download_url);
    page.onUpdateDownloadProgress(0, msg::kUpdateStarting());
    folder = or_fail("cannot create a folder in " + platform::path_to_utf8(needs_.temp_folder),
                     [&] { return platform::create_private_folder(needs_.temp_folder, kFolderPrefix); });
    const std::filesystem::path installer = folder / platform::path_from_utf8(name);
    const std::string installer_text = platform::path_to_utf8(installer);

    platform::OutputFile out = create_file(installer);
    const std::uint64_t room = or_fail("cannot read the free space", [&] { return platform::free_space(folder); });
    // The free space is read once, before the first byte arrives. With 100 bytes offered and 60
    // free, 80 bytes fail for lack of space and 120 for exceeding the offer.
    const std::uint64_t limit = std::min(offer.max_bytes, room);
    const auto too_large = [&](std::uint64_t bytes) {
      if (bytes <= limit) return;
      throw std::runtime_error(bytes > offer.max_bytes ? "the installer is larger than the " +
                                                             std::to_string(offer.max_bytes) + " bytes offered"
                                                       : "not enough free space for the installer");
    };
    std::uint64_t total = 0;
    std::uint64_t downloaded = 0;
    long long last_percent = -1;
    net::Request request;
    request.url = download_url;
    request.timeout = needs_.timeout;
    request.keep_going = keep_going;
    request.on_length = [&](long long length) {
      // An unknown length leaves total at 0, which turns off the percent reports and the division
      // below.
      total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
      too_large(total);
    };
    needs_.http.stream(request, [&](std::string_view chunk) {
      // Counted before the write, so the file never grows past the limit even when the length was
      // absent or wrong.
      too_large(downloaded + chunk.size());
      or_fail("cannot write the installer", [&] { out.write(chunk); });
      downloaded += chunk.size();
      if (total > 0) {
        // Told when the whole-number percent moves, not per chunk; 100 comes
        // once, with "Download complete".
        const auto percent = static_cast<long long>(std::min<std::uint64_t>(99, downloaded * 100 / total));
        if (percent != last_percent) {
          last_percent = percent;
          page.onUpdateDownloadProgress(percent, msg::kUpdateDownloading());
        }
      }
      return true;
    });
    // Flushing and closing explicitly turns a late write error into a failed download, before the
    // file is recorded as complete.
    or_fail("cannot flush the installer", [&] { out.flush(); });
    or_fail("cannot close the installer", [&] { out.close(); });

    net::Request signature_request;
    signature_request.url = offer.signature_url;
    signature_request.timeout = needs_.timeout;
    signature_request.keep_going = keep_going;
    signature_request.max_body = kMaxSignatureSize;
    const net::Response signature = needs_.http.send(signature_request);
    // These two statuses mean there is no signature, which the page hears as a message of its own.
    // Other statuses except 200 count as a failed download.
    if (signature.status == 404 || signature.status == 410) {
      fail_with("Update download failed: the installer has no signature", msg::kUpdateUnsigned());
      return;
    }
    if (signature.status != 200) {
      throw net::HttpError("the signature answered with status " + std::to_string(signature.status));
    }
    // The name must stay the installer's path plus ".minisig", since check() builds it the same
    // way.
    platform::OutputFile signature_file = create_file(platform::path_from_utf8(installer_text + ".minisig"));
    or_fail("cannot write the installer", [&] { signature_file.write(signature.body); });
    or_fail("cannot close the installer", [&] { signature_file.close(); });

    // Recorded once both files are closed and before the page is told, so a check() made in
    // response finds the entry. The key is the exact text the page receives.
    downloaded_.with([&](auto& paths) { paths[installer_text] = offer.version; });
    page.onUpdateDownloadProgress(100, msg::kUpdateComplete());
    page.onUpdateDownloadComplete(installer_text);
  } catch (const net::HttpError& error) {
    fail_with(std::string("Update download failed: ") + error.what(), msg::kUpdateFailed());
  } catch (const std::exception& error) {
    fail_with(std::string("Update download error: ") + error.what(), msg::kUpdateError());
  }
}

CheckedInstaller Installer::check(const std::string& installer_path, const std::string& public_key,
                                  const std::string& running_version) {
  // Each download is checked at most once, however often the page asks.
  std::optional<std::string> offered;
  // The entry is erased before anything is verified, so a failed check uses it up as well.
  downloaded_.with([&](auto& paths) {
    if (const auto it = paths.find(installer_path); it != paths.end()) {
      offered = it->second;
      paths.erase(it);
    }
  });
  // Thrown outside the try block, so an unknown path never leads to a folder being removed.
  if (!offered) throw std::runtime_error("not an installer this program downloaded");
  try {
    if (public_key.empty()) throw std::runtime_error("no update key configured");
    const minisign::PublicKey key = minisign::parse_public_key(public_key);
    // The one open file is checked, made executable and started.
    auto program = or_fail("cannot open the installer",
                           [&] { return platform::InputFile::open(platform::path_from_utf8(installer_path)); });
    const bool own = or_fail("cannot read the installer", [&] { return program.is_own_regular_file(); });
    if (!own) throw std::runtime_error("the installer is not our file");
    const std::string comment =
        minisign::verify_file(program, read_signature(platform::path_from_utf8(installer_path + ".minisig")), key);
    // The signature alone proves who signed the file, not which release it is. The comment ties it
    // to this version and name and rejects an older installer that was also signed.
    check_trusted_comment(comment, *offered,
                          platform::path_to_utf8(platform::path_from_utf8(installer_path).filename()), running_version);
    // Left until every check has passed, so a refused file is never made executable here.
    or_fail("cannot make the installer executable", [&] { program.make_owner_executable(); });
    return CheckedInstaller{std::move(program), installer_path};
  } catch (...) {
    // Any failure, an absent key included, deletes the download; another attempt needs a new one.
    remove_folder(std::filesystem::path(installer_path).parent_path());
    throw;
  }
}

// The folder goes only when the launch fails. After a successful start it stays, as the program
// runs from it.
void Installer::start(CheckedInstaller& installer) {
  try {
    needs_.launcher.start(installer.file, installer.path);
  } catch (...) {
    discard(installer);
    throw;
  }
}

// Deletes the folder with both the installer and its signature. The CheckedInstaller still holds
// its open file but must not be started afterwards.
void Installer::discard(const CheckedInstaller& installer) {
  remove_folder(std::filesystem::path(installer.path).parent_path());
}

}  // namespace brindlo
