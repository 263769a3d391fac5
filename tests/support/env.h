#pragma once

// Setting and clearing environment variables in tests, on every platform.

#include <stdlib.h>
#include <time.h>

#include <string>

namespace brindlo::testing {

// The variable the platform's home folder comes from.
#ifdef _WIN32
inline constexpr const char* kHomeVariable = "USERPROFILE";
#else
inline constexpr const char* kHomeVariable = "HOME";
#endif

inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_env(const std::string& name) {
#ifdef _WIN32
  // An empty value removes the variable.
  _putenv_s(name.c_str(), "");
#else
  ::unsetenv(name.c_str());
#endif
}

// Makes the C library read TZ again.
inline void reread_time_zone() {
#ifdef _WIN32
  _tzset();
#else
  ::tzset();
#endif
}

}  // namespace brindlo::testing
