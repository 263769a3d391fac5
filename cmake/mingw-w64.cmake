# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads).
# BRINDLO_CROSS_PREFIX (cache variable or environment) is the prefix
# scripts/cross-deps.sh built the libraries into.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

if(NOT BRINDLO_CROSS_PREFIX AND DEFINED ENV{BRINDLO_CROSS_PREFIX})
  set(BRINDLO_CROSS_PREFIX "$ENV{BRINDLO_CROSS_PREFIX}")
endif()
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRINDLO_CROSS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet} ${BRINDLO_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the cross prefix and the mingw libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${BRINDLO_CROSS_PREFIX}/lib/pkgconfig:/usr/${triplet}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")
