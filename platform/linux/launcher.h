/*
 * Offers the Linux launcher through a factory that hides its class.
 */
#pragma once

#include <memory>

#include "platform/launcher.h"

namespace brindlo::platform {

std::unique_ptr<Launcher> make_linux_launcher();

}  // namespace brindlo::platform
