#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brindlo {

// Which media each archive of a download folder was found to hold, kept in a
// file of our own there so that later runs need not open every archive
// again. Only a cache of what the archives say: an archive it does not know,
// or knows at another size, is opened again. Its name never passes for an
// archive.
class ArchiveRecord {
 public:
  struct Entry {
    std::vector<std::string> ids;
    std::optional<std::uint64_t> bytes;  // the archive's size when it was read; none from earlier versions
    bool damaged = false;                // a check found its data broken: it holds nothing
    bool operator==(const Entry&) const = default;
  };

  // The folder's record; empty when there is none or it cannot be read.
  static ArchiveRecord load(const std::filesystem::path& folder);

  // True when every one of these archives is recorded.
  bool covers(const std::vector<std::string>& archives) const;
  // The archive's entry; null when it is not recorded.
  const Entry* find(const std::string& archive) const;
  const std::map<std::string, Entry>& entries() const { return archives_; }

  // Records an archive (under its final name) and writes the file through the
  // atomic writer. Throws std::runtime_error when it cannot.
  void add(const std::string& archive, const std::vector<std::string>& ids,
           std::optional<std::uint64_t> bytes = std::nullopt);
  // Puts these entries in place of all others and writes the file.
  void replace(std::map<std::string, Entry> archives);

 private:
  void write() const;

  std::filesystem::path file_;
  std::map<std::string, Entry> archives_;
};

std::filesystem::path archive_record_file(const std::filesystem::path& folder);

}  // namespace brindlo
