/*
 * Builds and recognises archive names of the form base_number_of_count plus a fixed tail. The
 * readers work from the end of the name backwards, because a base may itself hold digits,
 * underscores or "_of_". archive_name and read_archive_name must therefore change together.
 */
#include "library/archive_names.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/messages.h"
#include "gopro/gopro_plus.h"
#include "platform/files.h"

namespace brindlo {
namespace {

constexpr std::string_view kTail = "_Brindlo.zip";

// Steps `at` back over decimal digits; true when there was at least one.
bool digits_back(const std::string& name, size_t& at) {
  const size_t from = at;
  while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
  return at < from;
}

}  // namespace

std::string clean_base_name(const std::string& base) {
  std::string clean;
  for (const char c : base) {
    // Spaces become underscores and the characters listed below are dropped: "a b:c" gives "a_bc".
    // strchr also finds the terminating NUL, hence the extra test for it.
    if (c == ' ') {
      clean += '_';
    } else if (std::strchr("\\/*?:\"<>|", c) == nullptr || c == '\0') {
      clean += c;
    }
  }
  return clean;
}

// ("Trip", 2, 5) gives "Trip_2_of_5_Brindlo.zip"; an empty base gives "2_of_5_Brindlo.zip".
std::string archive_name(const std::string& base, long long number, long long count) {
  const std::string tail = std::to_string(number) + "_of_" + std::to_string(count) + std::string(kTail);
  return base.empty() ? tail : base + "_" + tail;
}

// Takes the highest number because its name has the most digits; if that fits, the others do too.
void check_base_name(const std::string& base, long long highest, long long count) {
  for (const char c : base) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw BaseNameRefused(msg::kBaseUnusable());
    }
  }
  if (base == "." || base == "..") throw BaseNameRefused(msg::kBaseUnusable());
  if (base.size() > kMaxBaseNameBytes) throw BaseNameRefused(msg::kBaseTooLong());
  // The partial name is the longer one.
  if (GoProPlus::partial_path(archive_name(base, highest, count)).string().size() > platform::max_file_name_length()) {
    throw BaseNameRefused(msg::kBaseTooLong());
  }
}

// For "Trip_2_of_5_Brindlo.zip", `at` goes from 11 to 10 over the count, to 6 over "_of_" and to 5
// over the number, leaving "Trip" as base.
std::optional<ArchiveName> read_archive_name(const std::string& name) {
  if (name.size() <= kTail.size() || name.compare(name.size() - kTail.size(), kTail.size(), kTail) != 0) {
    return std::nullopt;
  }
  size_t at = name.size() - kTail.size();
  if (!digits_back(name, at) || at < 4 || name.compare(at - 4, 4, "_of_") != 0) return std::nullopt;
  at -= 4;
  const size_t number_end = at;
  if (!digits_back(name, at)) return std::nullopt;
  // The number starts the name or follows the base's "_"; an empty base
  // before that "_" is no base of ours.
  if (at == 1 || (at > 1 && name[at - 1] != '_')) return std::nullopt;
  ArchiveName read;
  read.base = at == 0 ? std::string() : name.substr(0, at - 1);
  errno = 0;
  read.number = std::strtoll(name.substr(at, number_end - at).c_str(), nullptr, 10);
  // A number too large for long long is capped, not rejected.
  if (errno == ERANGE) read.number = LLONG_MAX;
  return read;
}

// The same backward walk, with the tail as partial_path spells it.
bool is_partial_archive(const std::string& name) {
  const std::string tail = GoProPlus::partial_path(std::string(kTail)).string();
  if (name.size() <= tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
  size_t end = name.size() - tail.size();
  if (!digits_back(name, end) || end < 4 || name.compare(end - 4, 4, "_of_") != 0) return false;
  end -= 4;
  if (!digits_back(name, end)) return false;
  return end == 0 || name[end - 1] == '_';
}

}  // namespace brindlo
