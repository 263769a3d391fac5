#pragma once

#include "tools/devcloud/router.h"
#include "tools/devcloud/service.h"

namespace devcloud {

// GET /media/user, /media/search and /media/x/zip/source.
void register_media_api(Router& router, ServiceContext& context);

}  // namespace devcloud
