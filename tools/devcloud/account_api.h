#pragma once

#include "tools/devcloud/accounts.h"
#include "tools/devcloud/router.h"
#include "tools/devcloud/service.h"

namespace devcloud {

// The account service under /account/: login, register, verify-email,
// resend-verification, forgot-password, verify-session; and, for tests, the
// routes under /account/test/ (the last code mailed, revoking an account's
// tokens, the switches).
void register_account_api(Router& router, ServiceContext& context, Accounts& accounts);

}  // namespace devcloud
