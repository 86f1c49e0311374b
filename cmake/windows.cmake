# Cross-building for 64-bit Windows with MinGW-w64 (Debian's -posix
# compilers, whose std::thread is what the code uses), tests run by wine:
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/windows.cmake
# Libraries are looked up only below the MinGW sysroot and the roots given
# in TQ_WINDOWS_ROOTS (the dependency prefix of scripts/deps-prefix), never
# in the build machine's own /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TQ_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TQ_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TQ_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TQ_MINGW}-windres)

# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TQ_WINDOWS_ROOTS)
set(CMAKE_FIND_ROOT_PATH ${TQ_WINDOWS_ROOTS} /usr/${TQ_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: a DLL import library would make the program need
# that DLL beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# Test programs (and try_run checks) run under wine. Debian installs the
# 64-bit loader outside PATH.
find_program(TQ_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TQ_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TQ_WINE64})
endif()
