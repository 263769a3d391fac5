#include "shell/folder_access.h"

#include <system_error>

#include "platform/files.h"
#include "core/log.h"

namespace brindlo {

FolderAccess check_folder_access(const std::filesystem::path& folder) {
  FolderAccess access;
  std::error_code error;
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return access;
  try {
    auto probe = platform::OutputFile::create_beside(folder / ".brindlo-write-check", platform::Access::owner_only);
    const std::filesystem::path made = probe.path();
    probe.close();
    platform::remove_file(made);
  } catch (const std::system_error& refused) {
    log::warning(std::string("The download folder cannot be written: ") + refused.what());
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
  static constexpr const char* kNames[] = {"writable", "missing", "unwritable", "full"};
  return Json{{"state", kNames[static_cast<int>(access.state)]}, {"free_bytes", access.free_bytes}};
}

std::string folder_access_text(const FolderAccess& access, const std::string& folder) {
  switch (access.state) {
    case FolderAccess::State::writable:
      return {};
    case FolderAccess::State::missing:
      return "Brindlo can't find " + folder + ". Plug its disk back in, or choose another folder.";
    case FolderAccess::State::full:
      return "There is no free space in " + folder + ". Choose another folder.";
    case FolderAccess::State::unwritable:
      break;
  }
  return "Brindlo can't write to " + folder + ". Choose another folder.";
}

}  // namespace brindlo
