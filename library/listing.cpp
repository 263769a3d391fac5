/*
 * Counts the library with a one-item search, then walks the search endpoint page by page and
 * gathers the items into one JSON text for the cache. The cancel signal is looked at before each
 * page, and a cancel gives up what was gathered. A refused sign-in leaves as SignInExpired from
 * either step, while another failure costs only the count or the remaining pages, unless it left
 * nothing listed.
 */
#include "library/listing.h"

#include <exception>

#include "core/json.h"
#include "core/log.h"
#include "core/messages.h"
#include "core/whole_number.h"
#include "gopro/gopro_plus.h"

namespace brindlo {
namespace {

constexpr int kListingPageSize = 100;
constexpr const char* kListingFields = "id,file_size,captured_at,filename";

// The library size the service reports; 0 when it does not say.
long long total_count(const GoProPlus& client) {
  try {
    const net::Response first = client.search(1, 1, "id");
    if (refuses_sign_in(first.status)) {
      log::warning("Failed to get total file count. Status code: " + std::to_string(first.status));
      throw SignInExpired("the service refused the sign-in while listing");
    }
    if (first.status != 200) {
      log::warning("Failed to get total file count. Status code: " + std::to_string(first.status) +
                   ", Response: " + first.body);
      return 0;
    }
    // Parsing without exceptions gives a discarded value for bad JSON. That is not an object, so
    // the count falls to 0 like that of any other unusable answer.
    const Json answer = Json::parse(first.body, nullptr, false);
    if (answer.is_object() && answer.contains("_pages") && answer["_pages"].is_object()) {
      const Json& count = answer["_pages"].value("total_items", Json(0));
      return count.is_number() ? whole_number(count).value_or(0) : 0;
    }
  } catch (const SignInExpired&) {
    throw;
  } catch (const std::exception& failure) {
    log::error(std::string("Exception while getting total file count: ") + failure.what());
  }
  return 0;
}

}  // namespace

std::optional<std::string> LibraryListing::list(const GoProPlus& client) const {
  status_.set("FOUND_STATUS", msg::kCounting());
  const long long total = total_count(client);

  Json media = Json::array();
  bool failed = false;
  // The loop does not end by total, which may be 0 for unknown. A library of 250 items takes four
  // requests, giving 100, 100, 50 and no items.
  for (int page = 1;; ++page) {
    if (cancel_.is_set()) {
      log::info("Media scanning cancelled.");
      return std::nullopt;
    }
    status_.set("FOUND_STATUS", msg::kScanning(page));
    try {
      const net::Response answer = client.search(kListingPageSize, page, kListingFields);
      if (answer.status != 200) {
        log::warning("Failed to fetch media page. Status code: " + std::to_string(answer.status) +
                     ", Response: " + answer.body);
        if (refuses_sign_in(answer.status)) throw SignInExpired("the service refused the sign-in while listing");
        failed = true;
        break;
      }
      Json listing = Json::parse(answer.body);
      Json* items = nullptr;
      if (listing.is_object() && listing.contains("_embedded") && listing["_embedded"].is_object() &&
          listing["_embedded"].contains("media") && listing["_embedded"]["media"].is_array()) {
        items = &listing["_embedded"]["media"];
      }
      // An answer without a media array ends the listing just as an empty page does, and does not
      // count as a failure.
      if (items == nullptr || items->empty()) break;  // past the end
      for (auto& item : *items) media.push_back(std::move(item));
    } catch (const SignInExpired&) {
      throw;
    } catch (const std::exception& failure) {
      log::error(std::string("Exception while fetching media page: ") + failure.what());
      failed = true;
      break;
    }
  }
  // A list cut short is still cached, but one with nothing in it would pass
  // for an empty library in every later run.
  if (failed && media.empty()) throw ListingFailed("the listing failed before its first page");
  // total was read before the pages, so it can differ from the length of media.
  return to_file_text(Json{{"total_items", total}, {"media", std::move(media)}});
}

}  // namespace brindlo
