/*
 * Gives the Windows layer its text conversion and its error reporting. Both conversions measure
 * first, then fill a string of exactly that size. The error category takes its messages from
 * error_text, so an exception thrown by fail carries the system's own description and still
 * compares equal to portable conditions.
 */
#include "platform/windows/win32.h"

#include <climits>

namespace brindlo::platform::win32 {

std::wstring widen(std::string_view text) {
  // The system call rejects a length of zero, so empty text is answered before it.
  if (text.empty()) return {};
  // The W functions count in int; a longer text would be cut or turn negative in the cast below.
  if (text.size() > INT_MAX) fail("text too long", ERROR_INVALID_PARAMETER);
  const int size = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), wide);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  if (text.size() > INT_MAX) fail("text too long", ERROR_INVALID_PARAMETER);
  const int size = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::string error_text(DWORD error) {
  LocalMemory<wchar_t> text;
  // With ALLOCATE_BUFFER the system stores a pointer it allocated, hence the cast of the pointer's
  // address. IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are
  // passed to fill them.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(text.out()), 0, nullptr);
  if (length == 0) return "error " + std::to_string(error);
  std::wstring_view message(text.get(), length);
  // "Access is denied.\r\n" becomes "Access is denied", so callers can set it inside a longer
  // message.
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' || message.back() == L'.')) {
    message.remove_suffix(1);
  }
  return narrow(message);
}

namespace {

class Win32Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  std::string message(int code) const override { return error_text(static_cast<DWORD>(code)); }
  // Lets a caller compare with one std::errc value where Windows has two codes, such as 80 and 183
  // for file_exists.
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<DWORD>(code)) {
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
        return std::errc::permission_denied;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return std::errc::device_or_resource_busy;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
      default:
        return {code, *this};
    }
  }
};

}  // namespace

const std::error_category& category() {
  // Error categories compare by address, so there must be just this one instance.
  static const Win32Category instance;
  return instance;
}

}  // namespace brindlo::platform::win32
