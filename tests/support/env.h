#pragma once

// Setting and clearing environment variables in tests, on every platform.

#include <stdlib.h>

#include <string>

namespace brindlo::testing {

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

}  // namespace brindlo::testing
