# The build's check on paths: a copy of the compiler's own <bits/fs_path.h>,
# made at configure time, that refuses every conversion between narrow
# (char) text and std::filesystem::path. On Windows such a conversion reads
# the ANSI code page and garbles names outside it; platform/path_text.h's
# path_from_utf8 and path_to_utf8 are the one way across. String literals
# stay allowed (they are ASCII file names). Targets opt in, all their
# sources at once, with brindlo_check_paths(target).
set(path_check_dir ${CMAKE_BINARY_DIR}/path_check)

# Where <filesystem> takes the header from, as the compiler sees it.
file(WRITE ${path_check_dir}/probe.cpp "#include <filesystem>\n")
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -E -x c++ ${path_check_dir}/probe.cpp
  OUTPUT_VARIABLE probe_output RESULT_VARIABLE probe_result)
string(REGEX MATCH "# [0-9]+ \"([^\"]*/bits/fs_path\\.h)\"" probe_line "${probe_output}")
if(NOT probe_result EQUAL 0 OR NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "path check: cannot find the compiler's bits/fs_path.h")
endif()
file(READ ${CMAKE_MATCH_1} fs_path)

set(path_check_message
    "\"narrow text to or from std::filesystem::path reads the ANSI code page on Windows: use platform::path_from_utf8 or platform::path_to_utf8 (platform/path_text.h)\"")

# Replaces `from` with `to`, exactly `count` times, or stops: a compiler
# whose header reads otherwise needs this file looked at again.
function(path_check_replace from to count)
  string(LENGTH "${fs_path}" before)
  string(REPLACE "${from}" "" stripped "${fs_path}")
  string(LENGTH "${stripped}" after)
  string(LENGTH "${from}" each)
  math(EXPR found "(${before} - ${after}) / ${each}")
  if(NOT found EQUAL count)
    message(FATAL_ERROR "path check: expected ${count} of\n${from}\nin bits/fs_path.h, found ${found}")
  endif()
  string(REPLACE "${from}" "${to}" replaced "${fs_path}")
  set(fs_path "${replaced}" PARENT_SCOPE)
endfunction()

set(narrow_string "static_assert(!is_same_v<_CharT, char>, ${path_check_message});")
# std::string and std::string_view sources
path_check_replace(
  "    __effective_range(const basic_string<_CharT, _Traits, _Alloc>& __source)\n    noexcept\n    { return __source; }"
  "    __effective_range(const basic_string<_CharT, _Traits, _Alloc>& __source)\n    noexcept\n    { ${narrow_string} return __source; }"
  1)
path_check_replace(
  "    __effective_range(const basic_string_view<_CharT, _Traits>& __source)\n    noexcept\n    { return __source; }"
  "    __effective_range(const basic_string_view<_CharT, _Traits>& __source)\n    noexcept\n    { ${narrow_string} return __source; }"
  1)
# const char* (an array, a literal, passes)
path_check_replace(
  "      using value_type = typename iterator_traits<_Iter>::value_type;\n"
  "      using value_type = typename iterator_traits<_Iter>::value_type;\n      static_assert(is_array_v<_Source> || !is_same_v<remove_cv_t<value_type>, char>, ${path_check_message});\n"
  1)
# iterator ranges of char
path_check_replace(
  "      static_assert(__is_encoded_char<_EcharT>); // C++17 [fs.req]/3\n"
  "      static_assert(__is_encoded_char<_EcharT>); // C++17 [fs.req]/3\n      static_assert(!is_same_v<_EcharT, char>, ${path_check_message});\n"
  1)
# path -> std::string, and writing a path to a char stream
path_check_replace("    std::string    string() const;" "    std::string    string() const = delete;" 1)
path_check_replace("    std::string    generic_string() const;" "    std::string    generic_string() const = delete;" 1)
path_check_replace("  inline std::string\n  path::string() const { return string<char>(); }\n" "" 1)
path_check_replace("  inline std::string\n  path::generic_string() const\n  { return generic_string<char>(); }\n" "" 1)
path_check_replace(
  "	__os << std::quoted(__p.string<_CharT, _Traits>());"
  "	static_assert(!is_same_v<_CharT, char>, ${path_check_message});\n	__os << std::quoted(__p.string<_CharT, _Traits>());"
  1)

file(WRITE ${path_check_dir}/bits/fs_path.h "${fs_path}")

# On the whole target, not per source: sources with options of their own are
# left out of unity builds.
function(brindlo_check_paths target)
  # -I comes before every system folder, so this copy is the one found.
  target_compile_options(${target} PRIVATE "-I${path_check_dir}")
endfunction()
