#include "platform/windows/security.h"

#include <sddl.h>

#include <vector>

namespace brindlo::platform::win32 {

std::wstring current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) fail("cannot open the process token");
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    fail("cannot read the current user");
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  LocalMemory<wchar_t> text;
  if (!ConvertSidToStringSidW(user->User.Sid, text.out())) fail("cannot read the current user's SID");
  return text.get();
}

OwnerOnly::OwnerOnly(bool inherit) {
  // P: protected, so nothing is inherited from the folder above; FA: full
  // access; OICI: files and folders made inside get the same.
  const std::wstring sddl = L"D:P(A;" + std::wstring(inherit ? L"OICI" : L"") + L";FA;;;" + current_user_sid() + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor_.out(),
                                                            nullptr)) {
    fail("cannot build an owner-only access list");
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor_.get();
  attributes_.bInheritHandle = FALSE;
}

}  // namespace brindlo::platform::win32
