#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "library/catalogue.h"
#include "library/media_item.h"

namespace brindlo {

// What a run of these media will do, for the page: items, their size, the
// archives, their numbers and names, the capture-date span.
Json describe_plan(const std::vector<MediaItem>& media, const std::string& base, long long per_page, long long last);

// What the next run for a request would do, by the run's own selection from
// the folder's media list and archives, without listing, downloading or
// writing anything.
class RunPreview {
 public:
  explicit RunPreview(const MediaCatalogue& catalogue) : catalogue_(catalogue) {}
  Json preview(const Json& request) const;

 private:
  const MediaCatalogue& catalogue_;
};

}  // namespace brindlo
