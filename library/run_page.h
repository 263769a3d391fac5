#pragma once

#include "core/json.h"
#include "gopro/gopro_page.h"

namespace brindlo {

// The page callbacks a download run makes, its GoPro client's among them.
class RunPage : public GoProPage {
 public:
  virtual void dropBone(long long archive_number) = 0;
  virtual void showAuthRequiredDialog() = 0;
  // The archives downloading at once, each [{"number", "percent",
  // "current_mb", "total_mb"}]; updateProgressBar then tells their sum.
  virtual void updateArchivesInFlight(const Json& archives) = 0;
};

}  // namespace brindlo
