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

// DPAPI for the current user. The purpose is mixed in as entropy, so a value
// sealed for one (say, the account token) does not open as another (the GoPro
// cookie string); for_purpose gives the protector of each.
std::unique_ptr<SecretProtector> make_dpapi_protector(std::string_view purpose = "");

// Starts a checked installer with CreateProcessW: no shell, no arguments.
std::unique_ptr<Launcher> make_windows_launcher();

// ShellExecuteExW with the "open" verb.
std::unique_ptr<Desktop> make_windows_desktop();

}  // namespace brindlo::platform
