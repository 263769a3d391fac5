#pragma once

#include <string>

#include "platform/windows/win32.h"

namespace brindlo::platform::win32 {

// A protected DACL that lets the current user alone in, for CreateFileW and
// SetFileSecurityW. `inherit`: folders pass it on to what is made inside.
class OwnerOnly {
 public:
  explicit OwnerOnly(bool inherit);
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_.get(); }

 private:
  LocalMemory<void> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

// The current user's SID as text ("S-1-5-21-...").
std::wstring current_user_sid();

// Whether the object's owner is this process's user (or the owner the
// process gives what it makes, such as Administrators for an elevated one).
bool is_current_owner(HANDLE object);

}  // namespace brindlo::platform::win32
