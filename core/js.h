#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json.h"

// How values are written into a page callback script. Every value goes
// through an encoder here, so whatever a text holds, it stays data.
namespace brindlo::js {

// A bare name the page resolves itself, such as its own `isTourActive`.
struct PageVariable {
  std::string_view name;
};

std::string literal(std::string_view text);  // a script string literal
std::string number(double value);            // shortest form that reads back the same
std::string number(long long value);
std::string boolean(bool value);
std::string object(const Json& value);

inline std::string arg(std::string_view text) { return literal(text); }
inline std::string arg(const std::string& text) { return literal(text); }
inline std::string arg(const char* text) { return literal(text); }
inline std::string arg(bool value) { return boolean(value); }
inline std::string arg(double value) { return number(value); }
template <std::integral I>
requires(!std::same_as<I, bool>) std::string arg(I value) { return number(static_cast<long long>(value)); }
inline std::string arg(const Json& value) { return object(value); }
inline std::string arg(PageVariable variable) { return std::string(variable.name); }

// name(arg, arg, ...): one line, arguments separated by ", ".
template <class... A>
std::string call(std::string_view name, const A&... args) {
  std::string script(name);
  script += '(';
  bool first = true;
  ((script += first ? "" : ", ", script += arg(args), first = false), ...);
  script += ')';
  return script;
}

}  // namespace brindlo::js
