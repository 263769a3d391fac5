#include "library/unpacked_record.h"

#include <exception>
#include <system_error>
#include <unordered_map>

#include "core/json.h"
#include "core/log.h"
#include "platform/files.h"

namespace brindlo {
namespace {

constexpr const char* kRecordFile = "brindlo_unpacked.json";

}  // namespace

std::filesystem::path unpacked_record_file(const std::filesystem::path& folder) { return folder / kRecordFile; }

UnpackedRecord UnpackedRecord::load(const std::filesystem::path& folder) {
  UnpackedRecord record;
  record.folder_ = folder;
  const auto file = unpacked_record_file(folder);
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return record;
  try {
    const Json text = read_json_file(file);
    for (const auto& f : text.at("files")) {
      UnpackedFile read{f.at("id").get<std::string>(), f.at("path").get<std::string>(),
                        f.at("size").get<std::uint64_t>(), f.at("crc").get<std::uint32_t>()};
      // A path that leaves the download folder is no file of ours.
      const std::filesystem::path path(read.path);
      bool inside = !path.is_absolute() && !read.path.empty();
      for (const auto& part : path) inside = inside && part != "..";
      if (inside) record.files_.push_back(std::move(read));
    }
  } catch (const std::exception& failure) {
    log::warning("Cannot read the record of unpacked files " + file.string() + ": " + failure.what());
    record.files_.clear();
  }
  return record;
}

std::unordered_set<std::string> UnpackedRecord::present_ids() const {
  std::unordered_set<std::string> ids;
  for (const auto& f : files_) {
    if (unpacked_file_present(folder_, f)) ids.insert(f.id);
  }
  return ids;
}

void UnpackedRecord::add(const std::vector<UnpackedFile>& files) {
  std::unordered_map<std::string, const UnpackedFile*> fresh;
  for (const auto& f : files) fresh[f.id] = &f;
  std::vector<UnpackedFile> kept;
  for (auto& f : files_) {
    if (!fresh.contains(f.id)) kept.push_back(std::move(f));
  }
  for (const auto& f : files) kept.push_back(f);
  files_ = std::move(kept);
  Json list = Json::array();
  for (const auto& f : files_) list.push_back({{"id", f.id}, {"path", f.path}, {"size", f.size}, {"crc", f.crc}});
  write_json_file(unpacked_record_file(folder_), Json{{"files", list}});
}

UnpackOutcome unpack_finished_archive(const std::filesystem::path& folder, const std::string& archive,
                                      const std::vector<UnpackEntry>& entries, AfterDownload after,
                                      UnpackedRecord& record, const CancelSignal& cancel) {
  UnpackOutcome outcome = unpack_archive(folder / archive, folder, entries, record.files(), &cancel);
  try {
    if (!outcome.files.empty()) record.add(outcome.files);
  } catch (const std::system_error& error) {
    if (!platform::is_disk_full(error.code())) throw;
    log::error(std::string("Disk full while recording unpacked files: ") + error.what());
    outcome.stop = UnpackOutcome::Stop::disk_full;
  }
  if (outcome.stop == UnpackOutcome::Stop::none && after == AfterDownload::unpack_only) {
    platform::remove_file(folder / archive);
    platform::flush_folder(folder);
  }
  return outcome;
}

}  // namespace brindlo
