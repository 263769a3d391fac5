#pragma once

#include <string>

#include "core/json.h"
#include "core/message.h"

namespace brindlo {

// The page callbacks of the self-update. The program's page implements them.
class UpdatePage {
 public:
  virtual ~UpdatePage() = default;
  // What the version feed said, and how the installer download goes.
  virtual void onUpdateCheckComplete(const Json& info) = 0;
  virtual void onUpdateDownloadProgress(long long percent, const Message& message) = 0;
  virtual void onUpdateDownloadError(const Message& message) = 0;
  virtual void onUpdateDownloadComplete(const std::string& installer_path) = 0;

 protected:
  UpdatePage() = default;
  UpdatePage(const UpdatePage&) = default;
  UpdatePage& operator=(const UpdatePage&) = default;
};

}  // namespace brindlo
