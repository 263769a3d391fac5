#pragma once

#include <chrono>

namespace brindlo {

// Waits and time limits of the self-update. Tests pass shorter ones.
struct UpdateTiming {
  std::chrono::milliseconds feed_timeout{10000};
  std::chrono::milliseconds installer_timeout{300000};
};

}  // namespace brindlo
