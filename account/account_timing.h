#pragma once

#include <chrono>

namespace brindlo {

struct AccountTiming {
  std::chrono::milliseconds request_timeout{10000};  // each request to the account service
};

}  // namespace brindlo
