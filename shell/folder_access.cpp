/*
 * Tests whether a folder can take archives and gives the answer as JSON or as a message for the
 * user. check_folder_access looks first for the folder, then tries a write, then asks for the free
 * space; the other two functions only translate its result.
 */
#include "shell/folder_access.h"

#include <system_error>

#include "core/log.h"
#include "core/messages.h"
#include "platform/files.h"

namespace brindlo {

FolderAccess check_folder_access(const std::filesystem::path& folder) {
  FolderAccess access;
  std::error_code error;
  // With an error_code, a path that cannot be looked up gives false instead of throwing, so it too
  // is reported as missing, the state access starts with.
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return access;
  try {
    auto probe = platform::OutputFile::create_beside(folder / ".brindlo-write-check", platform::Access::owner_only);
    const std::filesystem::path made = probe.path();
    probe.close();
    platform::remove_file(made);
  } catch (const std::system_error& refused) {
    log::warning(std::string("The download folder cannot be written: ") + refused.what());
    // A full disk can already refuse the probe, so the error code separates that from a folder
    // that may not be written.
    access.state = platform::is_disk_full(refused.code()) ? FolderAccess::State::full : FolderAccess::State::unwritable;
    return access;
  }
  try {
    access.free_bytes = platform::free_space(folder);
  } catch (const std::system_error&) {
    access.free_bytes = 0;
  }
  access.state = access.free_bytes == 0 ? FolderAccess::State::full : FolderAccess::State::writable;
  return access;
}

Json folder_access_json(const FolderAccess& access) {
  // Indexed by the value of State, so the names must keep the enum's order: writable is 0, full is
  // 3.
  static constexpr const char* kNames[] = {"writable", "missing", "unwritable", "full"};
  return Json{{"state", kNames[static_cast<int>(access.state)]}, {"free_bytes", access.free_bytes}};
}

std::optional<Message> folder_access_text(const FolderAccess& access, const std::string& folder) {
  switch (access.state) {
    case FolderAccess::State::writable:
      return std::nullopt;
    case FolderAccess::State::missing:
      return msg::kFolderMissing(folder);
    case FolderAccess::State::full:
      return msg::kFolderFull(folder);
    case FolderAccess::State::unwritable:
      break;
  }
  return msg::kFolderUnwritable(folder);
}

}  // namespace brindlo
