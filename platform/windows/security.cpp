/*
 * Builds an access list for the current user alone and tells whether an object belongs to that
 * user. Both read the process token: the SID goes as text into the descriptor string, or is
 * compared in binary with the object's owner. A token that cannot be read throws, while an owner
 * that cannot be read counts as not ours.
 */
#include "platform/windows/security.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace brindlo::platform::win32 {

namespace {

// The first query passes no buffer and is there only for the size it reports. The SIDs in the
// result point into the returned bytes, so the vector must outlive their use.
std::vector<unsigned char> token_information(TOKEN_INFORMATION_CLASS what) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) fail("cannot open the process token");
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), what, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), what, buffer.data(), size, &size)) {
    fail("cannot read the current user");
  }
  return buffer;
}

}  // namespace

std::wstring current_user_sid() {
  const auto buffer = token_information(TokenUser);
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  LocalMemory<wchar_t> text;
  if (!ConvertSidToStringSidW(user->User.Sid, text.out())) fail("cannot read the current user's SID");
  return text.get();
}

bool is_current_owner(HANDLE object) {
  PSID owner = nullptr;
  LocalMemory<void> descriptor;
  // The owner comes back as a pointer into the descriptor, which therefore stays alive until the
  // comparisons are done.
  if (GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      descriptor.out()) != ERROR_SUCCESS ||
      owner == nullptr) {
    return false;
  }
  const auto user = token_information(TokenUser);
  const auto made = token_information(TokenOwner);
  return EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid) ||
         EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(made.data())->Owner);
}

OwnerOnly::OwnerOnly(bool inherit) {
  // P: protected, so nothing is inherited from the folder above; FA: full
  // access; OICI: files and folders made inside get the same.
  const std::wstring sddl = L"D:P(A;" + std::wstring(inherit ? L"OICI" : L"") + L";FA;;;" + current_user_sid() + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor_.out(),
                                                            nullptr)) {
    fail("cannot build an owner-only access list");
  }
  // These attributes point at memory descriptor_ owns, so they are valid only as long as this
  // object.
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor_.get();
  attributes_.bInheritHandle = FALSE;
}

}  // namespace brindlo::platform::win32
