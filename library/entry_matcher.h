#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/archive_entries.h"
#include "library/media_item.h"

namespace brindlo {

// Which of some media items an archive holds, by its entries. The cloud's
// entry names can differ from the listing's (a folder before the name, a
// suffix for two files of one name), so an entry matches an item by its
// file name and size, by the item's id as its name, and last by a size that
// fits exactly one item left. Where an entry could be either of two items,
// it is neither: the item is fetched again rather than taken as held.
class EntryMatcher {
 public:
  // The items must outlive the matcher.
  explicit EntryMatcher(const std::vector<MediaItem>& items);

  // The indices of the items these entries hold, ascending.
  std::vector<std::size_t> match(const std::vector<ArchiveEntry>& entries) const;
  // Each held item with the entry that holds it: (item index, entry index),
  // by item index.
  std::vector<std::pair<std::size_t, std::size_t>> pairs(const std::vector<ArchiveEntry>& entries) const;

  const std::vector<MediaItem>& items() const { return items_; }

 private:
  const std::vector<MediaItem>& items_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_and_size_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_plain_name_and_size_;
  std::unordered_map<std::string, std::vector<std::size_t>> unsized_by_name_;
  std::unordered_map<std::string, std::vector<std::size_t>> unsized_by_plain_name_;
  std::unordered_map<std::string, std::size_t> by_id_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_size_;
  std::size_t unsized_ = 0;
};

}  // namespace brindlo
