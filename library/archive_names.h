#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/message.h"

namespace brindlo {

// The longest base name, in bytes once cleaned, a run takes; the page's form
// checks the same limit. Numbers up to 19 digits each still fit a file name.
inline constexpr std::size_t kMaxBaseNameBytes = 200;

// A base name the run refuses, with the text the page shows.
struct BaseNameRefused : std::invalid_argument {
  explicit BaseNameRefused(Message said) : std::invalid_argument(said.text), message(std::move(said)) {}
  Message message;
};

// Spaces become "_"; characters no file name may hold go.
std::string clean_base_name(const std::string& base);

// "{base}_{number}_of_{count}_Brindlo.zip", or without a base
// "{number}_of_{count}_Brindlo.zip".
std::string archive_name(const std::string& base, long long number, long long count);

// Throws BaseNameRefused when the cleaned base, with archive numbers up to
// `highest`, can be no file name.
void check_base_name(const std::string& base, long long highest, long long count);

// One of our archive names, split: whatever comes before "_{n}_of_{m}" is the
// base. Only names ending exactly in "_Brindlo.zip" are archives.
struct ArchiveName {
  std::string base;
  long long number = 0;  // LLONG_MAX when it does not fit
};
std::optional<ArchiveName> read_archive_name(const std::string& name);

// "..._{n}_of_{count}_Brindlo.part" or "{n}_of_{count}_Brindlo.part": an
// archive of ours that never became whole, whatever its base.
bool is_partial_archive(const std::string& name);

}  // namespace brindlo
