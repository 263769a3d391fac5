#pragma once

// A file system of a given size mounted for one test (root only), for the
// cases of a disk that fills.

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace brindlo::testing {

class SmallDisk {
 public:
#ifdef _WIN32
  // Wine has no way to a disk of a given size: these cases skip there.
  SmallDisk(const std::filesystem::path& at, std::uint64_t) : at_(at), why_("no small disk under Wine") {
    std::filesystem::create_directories(at);
  }
  bool resize(std::uint64_t) { return false; }
  // Whether a failed mount is a fault rather than a skip: as root on Linux.
  static bool must_mount() { return false; }
#else
  SmallDisk(const std::filesystem::path& at, std::uint64_t bytes) : at_(at) {
    std::filesystem::create_directories(at);
    const std::string size = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  // Another size, keeping what is there (so no less than that).
  bool resize(std::uint64_t bytes) {
    const std::string size = "size=" + std::to_string(bytes);
    return mounted_ && ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, size.c_str()) == 0;
  }
  static bool must_mount() { return ::geteuid() == 0; }
#endif
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace brindlo::testing
