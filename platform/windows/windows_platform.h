#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/launcher.h"
#include "platform/secrets.h"
#include "platform/toolkit.h"

// The Windows implementations of the platform interfaces, for whatever
// composes the program on Windows.
namespace brindlo::platform {

// Credential Manager (generic credentials of the current user). An entry is
// the credential "{entry}@{service}" with `entry` as its user name; an entry
// written under the bare service name with that user name is found as well.
std::unique_ptr<CredentialStore> make_credential_manager_store();

// DPAPI for the current user. `purpose` is mixed in as the entropy, so a
// value sealed for one purpose (say, the account token) does not open as
// another (the GoPro cookie string).
std::unique_ptr<SecretProtector> make_dpapi_protector(std::string_view purpose);

// The entropy purposes the back end seals with.
inline constexpr std::string_view kAccountTokenPurpose = "account_token";
inline constexpr std::string_view kGoProCookiePurpose = "gopro_cookie_string";

// Starts a checked installer with CreateProcessW: no shell, no arguments.
std::unique_ptr<Launcher> make_windows_launcher();

// ShellExecuteExW with the "open" verb.
std::unique_ptr<Desktop> make_windows_desktop();

// One program per user session and app id, by a named mutex that lives as
// long as the process: true for the first to claim it, false while another
// process holds it.
bool claim_single_instance(const std::string& app_id);

}  // namespace brindlo::platform
