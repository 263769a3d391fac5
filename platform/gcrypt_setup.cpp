#include "platform/gcrypt_setup.h"

#include <gcrypt.h>

#include <mutex>

namespace brindlo::platform {

void set_up_gcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A library the program links may have set it up already.
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

}  // namespace brindlo::platform
