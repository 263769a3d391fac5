#pragma once

namespace brindlo::platform {

// Sets libgcrypt up, once per process, before its first use; any thread.
// Nothing here keeps secrets in libgcrypt's secure memory, so it stays off.
void set_up_gcrypt();

}  // namespace brindlo::platform
