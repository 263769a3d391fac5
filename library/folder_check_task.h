#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/cancel_signal.h"
#include "library/folder_check_page.h"
#include "library/worker_thread.h"

namespace brindlo {

// The bridge operations that check a download folder: one check at a time,
// on a thread of its own, telling the page how far it is and then its report.
class FolderCheckTask {
 public:
  // `busy` tells whether a download run is going; no check starts then.
  FolderCheckTask(FolderCheckPage& page, std::function<bool()> busy);
  // Stops a check and waits for it.
  ~FolderCheckTask();
  FolderCheckTask(const FolderCheckTask&) = delete;
  FolderCheckTask& operator=(const FolderCheckTask&) = delete;

  // Starts checking the folder: onFolderCheckProgress as it reads, then
  // onFolderCheckDone with the report (or null and the reason it cannot).
  void check_folder(const std::string& path);
  void cancel_folder_check() { cancel_.set(); }

  bool running() const;
  // Waits, at most `limit`, for a check to end; true when none is running then.
  bool wait_for_end(std::chrono::milliseconds limit);

 private:
  void work(const std::string& path);

  FolderCheckPage& page_;
  const std::function<bool()> busy_;
  CancelSignal cancel_;
  WorkerThread state_;
};

}  // namespace brindlo
