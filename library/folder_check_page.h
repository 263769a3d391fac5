#pragma once

#include <string>

#include "core/json.h"
#include "core/message.h"

namespace brindlo {

// The page callbacks of a folder check. The program's page implements them.
class FolderCheckPage {
 public:
  virtual ~FolderCheckPage() = default;
  // How far the check is, in whole percents, and the archive being read.
  virtual void onFolderCheckProgress(double percent, const std::string& archive) = 0;
  // The report, or null and the reason there is none.
  virtual void onFolderCheckDone(const Json& report, const Message& error) = 0;

 protected:
  FolderCheckPage() = default;
  FolderCheckPage(const FolderCheckPage&) = default;
  FolderCheckPage& operator=(const FolderCheckPage&) = default;
};

}  // namespace brindlo
