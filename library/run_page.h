#pragma once

#include "gopro/gopro_page.h"

namespace brindlo {

// The page callbacks a download run makes, its GoPro client's among them.
class RunPage : public GoProPage {
 public:
  virtual void dropBone(long long archive_number) = 0;
  virtual void showAuthRequiredDialog() = 0;
};

}  // namespace brindlo
