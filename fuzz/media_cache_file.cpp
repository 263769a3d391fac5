// The media cache file, and a run's walk over what it lists.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "fuzz/input_file.h"
#include "library/catalogue.h"
#include "library/media_cache.h"
#include "library/media_item.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  const auto file = brindlo::fuzz::write_input("gopro_media_cache.json", brindlo::fuzz::text(data, size));
  brindlo::MediaList list;
  try {
    list = brindlo::load_media_cache(file);
  } catch (const std::exception&) {
    return 0;  // refused files are fine; crashes are not
  }
  // An item read on its own (as a listing page gives it) reads as it does
  // inside the cache.
  const auto whole = brindlo::Json::parse(brindlo::fuzz::text(data, size), nullptr, false);
  if (whole.is_object() && whole.contains("media") && whole["media"].is_array() &&
      whole["media"].size() == list.items.size()) {
    for (std::size_t i = 0; i < list.items.size(); ++i) {
      const auto& item = whole["media"][i];
      if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) continue;
      if (brindlo::read_media_item(item.dump()).file_size != list.items[i].file_size) __builtin_trap();
    }
  }
  const brindlo::DateRange range{brindlo::Day(2020y / January / 1), brindlo::Day(2026y / December / 31)};
  try {
    (void)brindlo::select_media(list.items, range, {}, 0);
  } catch (const std::invalid_argument&) {
  }
  // What the folder holds is never taken again.
  std::unordered_set<std::string> held;
  if (!list.items.empty()) held.insert(list.items.front().id);
  const auto taken = brindlo::select_media(list.items, std::nullopt, held, list.total);
  if (taken.size() > list.items.size()) __builtin_trap();
  for (const auto& item : taken)
    if (held.contains(item.id)) __builtin_trap();
  return 0;
}
