#pragma once

#include "tools/devcloud/router.h"
#include "tools/devcloud/service.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace devcloud {

// The program maker's update server: a version feed and the files it points
// to. Tests put in the feed's exact text (JSON or not) and the files;
// statuses, a missing Content-Length and slow transfers come from faults on
// Endpoint::update_feed and Endpoint::update_file.
class UpdateFeed {
 public:
  void set_feed(std::string text);
  // Served at /update/files/{name}.
  void put_file(std::string name, std::string content);
  // version.json in the folder becomes the feed, every other file a file.
  // Throws std::runtime_error when the folder cannot be read.
  void load_folder(const std::filesystem::path& folder);

  std::string feed() const;
  std::optional<std::string> file(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::string feed_ = "{}";
  std::map<std::string, std::string> files_;
};

// GET /update/version.json and /update/files/{name}.
void register_update_feed(Router& router, ServiceContext& context, UpdateFeed& feed);

}  // namespace devcloud
