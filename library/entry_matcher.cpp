/*
 * Pairs media items with archive entries, going from strong evidence to weak. The constructor
 * indexes the items once by id, size, name, and name with size. pairs() then passes over the
 * entries several times: exact name, name without a copy number, id, a size only one open item
 * has, and last the single pair left over. The passes share the local held map and used flags, so
 * what one pass takes is closed to the later ones, and their order decides which evidence wins.
 * match() is pairs() without the entry indices.
 */
#include "library/entry_matcher.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace brindlo {
namespace {

// The name without the folders before it.
std::string_view last_part(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The name without a "(n)" before its extension: the form a second file of
// one name takes.
std::string plain_name(std::string_view name) {
  std::string_view last = last_part(name);
  const size_t dot = last.rfind('.');
  // Without a dot, substr up to npos takes the whole name, and the extension stays empty.
  std::string_view stem = last.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : last.substr(dot);
  if (stem.size() >= 3 && stem.back() == ')') {
    // For "b (2).jpg" the stem is "b (2)": open moves left from the closing bracket over the 2 and
    // finds the opening bracket before it. The cut leaves "b ", the space goes, and the result is
    // "b.jpg". Brackets that are empty or hold anything but digits leave the name as it is.
    size_t open = stem.size() - 1;
    while (open > 0 && stem[open - 1] >= '0' && stem[open - 1] <= '9') --open;
    if (open > 0 && open < stem.size() - 1 && stem[open - 1] == '(') {
      stem = stem.substr(0, open - 1);
      while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    }
  }
  return std::string(stem) + std::string(extension);
}

// The zero byte keeps name and size apart: without it "a1" at size 2 and "a" at size 12 would
// share the key "a12".
std::string sized_key(std::string key, std::uint64_t size) {
  key += '\0';
  key += std::to_string(size);
  return key;
}

}  // namespace

EntryMatcher::EntryMatcher(const std::vector<MediaItem>& items) : items_(items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MediaItem& item = items[i];
    // emplace keeps the first index when an id comes twice.
    by_id_.emplace(item.id, i);
    if (item.file_size > 0) {
      by_size_[static_cast<std::uint64_t>(item.file_size)].push_back(i);
      if (!item.filename.empty()) {
        const auto size = static_cast<std::uint64_t>(item.file_size);
        by_name_and_size_[sized_key(std::string(last_part(item.filename)), size)].push_back(i);
        by_plain_name_and_size_[sized_key(plain_name(item.filename), size)].push_back(i);
      }
    } else {
      // Counted even when the item has no name, since the last step of pairs() needs the number of
      // all items without a size.
      ++unsized_;
      if (!item.filename.empty()) {
        unsized_by_name_[std::string(last_part(item.filename))].push_back(i);
        unsized_by_plain_name_[plain_name(item.filename)].push_back(i);
      }
    }
  }
}

std::vector<std::size_t> EntryMatcher::match(const std::vector<ArchiveEntry>& entries) const {
  std::vector<std::size_t> held;
  for (const auto& [item, entry] : pairs(entries)) held.push_back(item);
  return held;
}

std::vector<std::pair<std::size_t, std::size_t>> EntryMatcher::pairs(const std::vector<ArchiveEntry>& entries) const {
  std::unordered_map<std::size_t, std::size_t> held;  // item -> entry
  std::vector<bool> used(entries.size(), false);
  std::size_t unsized_held = 0;
  // Callers check first that the item is not held and the entry not used; a second take of one
  // item would count it twice in unsized_held.
  const auto take = [&](std::size_t item, std::size_t entry) {
    held.emplace(item, entry);
    used[entry] = true;
    if (items_[item].file_size <= 0) ++unsized_held;
  };

  // By name (and size where the listing gives one): a group of items of one
  // key is held when the archive has as many entries of that key.
  const auto by_key = [&](const std::unordered_map<std::string, std::vector<std::size_t>>& index, auto key_of) {
    std::unordered_map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (!used[e]) groups[key_of(entries[e])].push_back(e);
    }
    for (const auto& [key, group] : groups) {
      const auto found = index.find(key);
      if (found == index.end()) continue;
      std::vector<std::size_t> open;
      for (const std::size_t item : found->second) {
        if (!held.contains(item)) open.push_back(item);
      }
      // Take two items "a.jpg" of 100 bytes and the entries "a.jpg" and "a (2).jpg" of 100 bytes.
      // The exact pass has one entry for two items and takes neither; the plain pass has two for
      // two and takes both. Entries beyond the number of open items stay unused for later passes.
      if (open.empty() || group.size() < open.size()) continue;
      for (std::size_t k = 0; k < open.size(); ++k) take(open[k], group[k]);
    }
  };
  // Exact names go first, so an item really named "a (2).jpg" can get its own entry before copy
  // numbers are ignored.
  by_key(by_name_and_size_, [](const ArchiveEntry& e) { return sized_key(std::string(last_part(e.name)), e.size); });
  by_key(by_plain_name_and_size_, [](const ArchiveEntry& e) { return sized_key(plain_name(e.name), e.size); });
  by_key(unsized_by_name_, [](const ArchiveEntry& e) { return std::string(last_part(e.name)); });
  by_key(unsized_by_plain_name_, [](const ArchiveEntry& e) { return plain_name(e.name); });

  // Named by the media id, with or without an extension.
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (used[e]) continue;
    std::string_view name = last_part(entries[e].name);
    // The full name is tried before the part up to its last dot, so an id that itself contains a
    // dot is still found.
    auto found = by_id_.find(std::string(name));
    if (found == by_id_.end()) {
      const size_t dot = name.rfind('.');
      if (dot != std::string_view::npos) found = by_id_.find(std::string(name.substr(0, dot)));
    }
    if (found != by_id_.end() && !held.contains(found->second)) take(found->second, e);
  }

  // A size that fits exactly one item not yet matched.
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (used[e]) continue;
    const auto found = by_size_.find(entries[e].size);
    if (found == by_size_.end()) continue;
    std::size_t open = 0;
    std::size_t only = 0;
    for (const std::size_t item : found->second) {
      if (!held.contains(item)) {
        ++open;
        only = item;
      }
    }
    // With two open items of this size the entry stays unmatched. A take counts at once, so a
    // second entry of the same size then finds no open item.
    if (open == 1) take(only, e);
  }

  // One entry left and one item left, whose size the listing does not give.
  const auto left = static_cast<std::size_t>(std::count(used.begin(), used.end(), false));
  // With 3 items, 2 of them held, and one unsized item not among those, both differences are 1:
  // the open item is the unsized one. If the open item had a size, that size has already failed to
  // match, and the pair is refused.
  if (left == 1 && items_.size() - held.size() == 1 && unsized_ - unsized_held == 1) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (!held.contains(i)) {
        take(i, static_cast<std::size_t>(std::find(used.begin(), used.end(), false) - used.begin()));
        break;
      }
    }
  }

  std::vector<std::pair<std::size_t, std::size_t>> result(held.begin(), held.end());
  // The hash map has no order; sorting puts the pairs by item index, which gives match() its
  // ascending result.
  std::sort(result.begin(), result.end());
  return result;
}

}  // namespace brindlo
