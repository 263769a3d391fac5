#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

// What every Windows file of the platform layer shares: UTF-8 <-> UTF-16 for
// the W functions, owned handles, and errors that name what failed.
namespace brindlo::platform::win32 {

// Invalid UTF-8 becomes U+FFFD rather than an error: these are names and
// messages, never data.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's description of a Win32 error, in UTF-8, without a line end.
std::string error_text(DWORD error);

// Win32 error codes, described by the system, and matched to the portable
// conditions callers test for (file exists, disk full, ...).
const std::error_category& category();

[[noreturn]] inline void fail(const std::string& what, DWORD error = GetLastError()) {
  throw std::system_error(static_cast<int>(error), category(), what);
}

// Closes the handle it holds when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset() {
    if (handle_ != nullptr) CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HANDLE handle_ = nullptr;
};

// Memory the system allocated with LocalAlloc, freed when it goes.
template <class T>
class LocalMemory {
 public:
  LocalMemory() = default;
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (data_ != nullptr) LocalFree(data_);
  }
  T** out() { return &data_; }
  T* get() const { return data_; }

 private:
  T* data_ = nullptr;
};

}  // namespace brindlo::platform::win32
