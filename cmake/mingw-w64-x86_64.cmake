# Cross-compiles for 64-bit Windows with Debian's mingw-w64. The posix-threads variant of the
# compiler, because the plain one has no std::thread. Test programs run under Wine.
#
# VANTAGLIDE_WINDOWS_PREFIX is the prefix of the compiled libraries (GStreamer, OpenSSL, ...)
# that windows-deps/build.sh makes; ./run passes it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Only mingw's own headers and libraries and those of the prefix; Linux ones come in through
# windows.cmake's staging folder, one header-only library at a time.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(VANTAGLIDE_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VANTAGLIDE_WINDOWS_PREFIX})
  # pkg-config sees the prefix's .pc files and nothing of the build machine's.
  set(ENV{PKG_CONFIG_LIBDIR} ${VANTAGLIDE_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTAGLIDE_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes linked in; the prefix's libraries are DLLs that ship beside the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine through a wrapper that checks GoogleTest's own verdict.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/win32/run_under_wine.sh)
