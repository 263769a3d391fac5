# The Windows build (mingw-w64, scripts/cross-deps.sh's prefix): the back end,
# the command line brindlo.exe and the back-end suites, which run under Wine.
# The window needs the WebView2 SDK and is not built here (docs/windows.md).
find_package(nlohmann_json 3.10 REQUIRED)
find_package(simdjson REQUIRED)
# zlib linked in, not as a DLL (curl and libzip find it through their configs).
set(ZLIB_USE_STATIC_LIBS ON)
find_package(CURL REQUIRED CONFIG)
find_package(libzip REQUIRED CONFIG)
find_package(Threads REQUIRED)

# libgcrypt is LGPL: linked as its DLL, which ships beside the program.
set(mingw_root /usr/x86_64-w64-mingw32)
add_library(brindlo_gcrypt INTERFACE)
target_include_directories(brindlo_gcrypt SYSTEM INTERFACE ${mingw_root}/include)
target_link_libraries(brindlo_gcrypt INTERFACE ${mingw_root}/lib/libgcrypt.dll.a ${mingw_root}/lib/libgpg-error.dll.a)
set(brindlo_runtime_dlls ${mingw_root}/bin/libgcrypt-20.dll ${mingw_root}/bin/libgpg-error-0.dll)

# Everything else is linked in: the program is one .exe and those two DLLs.
add_link_options(-static)
# Unity builds: each source here pulls in much the same heavy headers and
# templates, and compiling them once per batch more than halves this build.
# (The Linux release and plain test trees compile every file alone, which
# keeps each one whole.)
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
# Windows 10 and later; UTF-16 W functions throughout.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)

include(cmake/path_check.cmake)

add_library(brindlo_platform_windows STATIC
  platform/windows/console.cpp
  platform/windows/credential_store.cpp
  platform/windows/desktop.cpp
  platform/windows/dpapi_protector.cpp
  platform/windows/environment.cpp
  platform/windows/files.cpp
  platform/windows/launcher.cpp
  platform/windows/local_time.cpp
  platform/windows/run_lock.cpp
  platform/windows/scheduler.cpp
  platform/windows/security.cpp
  platform/windows/single_instance.cpp
  platform/windows/system.cpp
  platform/windows/text.cpp
  platform/windows/win32.cpp
)
target_include_directories(brindlo_platform_windows PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(brindlo_platform_windows
  PUBLIC advapi32 bcrypt crypt32 ole32 shell32 shlwapi wintrust ws2_32
  PRIVATE brindlo_warnings)

# The back end, with the Windows layer.
add_library(brindlo_lib STATIC ${brindlo_back_end_sources})
target_include_directories(brindlo_lib PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(brindlo_lib
  PUBLIC brindlo_platform_windows nlohmann_json::nlohmann_json CURL::libcurl libzip::zip Threads::Threads
  PRIVATE simdjson::simdjson brindlo_gcrypt brindlo_warnings)
brindlo_check_paths(brindlo_platform_windows)
brindlo_check_paths(brindlo_lib)
target_compile_definitions(brindlo_lib PUBLIC
  BRINDLO_DEBUG_LOG=$<BOOL:${BRINDLO_DEBUG_LOG}>
  BRINDLO_TEST_BUILD=$<BOOL:${BRINDLO_TEST_BUILD}>
  BRINDLO_LOOPBACK_LOGIN=$<BOOL:${BRINDLO_LOOPBACK_LOGIN}>)

# Every program of the build in one folder, beside the DLLs it needs.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
file(COPY ${brindlo_runtime_dlls} DESTINATION ${CMAKE_BINARY_DIR}/bin)

# The command line: a console program with a UTF-16 entry point.
add_executable(brindlo platform/windows/main.cpp)
target_link_options(brindlo PRIVATE -municode)
target_link_libraries(brindlo PRIVATE brindlo_lib brindlo_warnings)
brindlo_check_paths(brindlo)
# In the build tree it finds its resources beside itself, as on Linux.
add_custom_command(TARGET brindlo POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${PROJECT_SOURCE_DIR}/resources $<TARGET_FILE_DIR:brindlo>/resources)

include(CTest)
if(BUILD_TESTING)
  # The simulated cloud, in the suites' own processes.
  add_subdirectory(tools/devcloud)
  find_package(GTest REQUIRED CONFIG)
  include(GoogleTest)
  # Tests (and their listing) run under Wine in a prefix of the build's own.
  set(wine_run ${PROJECT_SOURCE_DIR}/tests/windows/wine-run.sh)
  set(wine_prefix ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_run} ${wine_prefix})
  # Wine's first start (some 20 s or more) is made once: before the listings
  # at build time, and as the suites' setup, outside every case's limit.
  add_custom_command(OUTPUT ${wine_prefix}/.ready COMMAND ${wine_run} ${wine_prefix} VERBATIM)
  add_custom_target(wine_prefix DEPENDS ${wine_prefix}/.ready)
  add_test(NAME wine_prefix COMMAND ${wine_run} ${wine_prefix})
  set_tests_properties(wine_prefix PROPERTIES TIMEOUT 300 FIXTURES_SETUP wine_prefix LABELS windows)
  function(brindlo_suite name)
    cmake_parse_arguments(SUITE "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${SUITE_SOURCES})
    add_dependencies(${name} wine_prefix)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE brindlo_lib brindlo_warnings GTest::gtest GTest::gmock GTest::gtest_main
                                          ${SUITE_LIBS})
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 120
      PROPERTIES TIMEOUT 120 ENVIRONMENT "BRINDLO_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    # A list passed through gtest_discover_tests keeps only its first item: the
    # labels are set once the tests are known.
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_file}"
      "set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${SUITE_LABELS}\" FIXTURES_REQUIRED wine_prefix)\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endfunction()
  add_subdirectory(tests/windows)

  # brindlo.exe under Wine against the simulated cloud, driven by a Linux
  # program of the Linux test build (BRINDLO_WINE_CLI_TESTS names it).
  if(BRINDLO_WINE_CLI_TESTS)
    add_test(NAME wine_command_line COMMAND ${BRINDLO_WINE_CLI_TESTS})
    set_tests_properties(wine_command_line PROPERTIES
      TIMEOUT 600 LABELS "unit;windows" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" FIXTURES_REQUIRED wine_prefix
      ENVIRONMENT "BRINDLO_WINDOWS_PROGRAM=$<TARGET_FILE:brindlo>;BRINDLO_WINE_RUN=${wine_run};BRINDLO_WINEPREFIX=${wine_prefix}")
  endif()
endif()
