/*
 * Gives a test a folder under the system's temporary path, with helpers to fill and inspect it.
 * TempDir and ChangeDir both undo in their destructors what their constructors did. Declare a
 * ChangeDir after the TempDir it enters: destruction runs in reverse, so the process leaves the
 * folder before it is removed.
 */
#pragma once

// A private folder for one test, removed with everything in it afterwards.

#ifndef _WIN32
#include <stdlib.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/path_text.h"

namespace brindlo::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "brindlo-test-") {
#ifdef _WIN32
    // A name no one holds yet: create_directory says false for a taken one.
    std::random_device random;
    // path_ stays empty until a name is won, which ends the loop early; still empty after 100
    // tries means failure.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto candidate =
          std::filesystem::temp_directory_path() / platform::path_from_utf8(prefix + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the six X's in place, so pattern then holds the real
    // path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
#endif
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // Takes the errors of every step below, since an exception leaving a destructor would end the
    // test program.
    std::error_code error;
    // A test may have made a folder read-only; removal needs it writable again.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_directory(error)) {
        // Done before the iterator steps on, because that step is what opens this folder.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     error);
      }
    }
    std::filesystem::remove_all(path_, error);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + platform::path_to_utf8(file));
}

// A file that cannot be opened reads as empty text, without an exception.
inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lists one level only, in no defined order: sort before comparing.
inline std::vector<std::string> entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(platform::path_to_utf8(entry.path().filename()));
  return names;
}

// Restores the working folder when a test that changed it ends.
class ChangeDir {
 public:
  // saved_ is read before the change; the working folder belongs to the whole process, so other
  // threads see it move too.
  explicit ChangeDir(const std::filesystem::path& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ChangeDir(const ChangeDir&) = delete;
  ChangeDir& operator=(const ChangeDir&) = delete;
  ~ChangeDir() {
    std::error_code error;
    std::filesystem::current_path(saved_, error);
  }

 private:
  std::filesystem::path saved_;
};

}  // namespace brindlo::testing
