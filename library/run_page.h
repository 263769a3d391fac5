#pragma once

#include "core/json.h"
#include "gopro/gopro_page.h"

namespace brindlo {

// The page callbacks a download run makes, its GoPro client's among them.
class RunPage : public GoProPage {
 public:
  virtual void dropBone(long long archive_number) = 0;
  virtual void showAuthRequiredDialog() = 0;
  // Before a run's last status: the files the cloud left out of every
  // archive asked for them, as [{filename, captured_at}].
  virtual void showMissingFiles(const Json& files) = 0;
  // The archives downloading at once, each [{"number", "percent",
  // "current_mb", "total_mb"}]; updateProgressBar then tells their sum.
  virtual void updateArchivesInFlight(const Json& archives) = 0;
};

}  // namespace brindlo
