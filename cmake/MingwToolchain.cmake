# Cross-compiles for Windows x64 with Debian's MinGW-w64 (posix threads, so that std::thread and
# std::mutex work as on Linux). The third-party builds of scripts/setup-windows and the Windows
# build of the program (scripts/build-windows) both use this file.
#
# Libraries and packages are looked for only in the MinGW sysroot and in the Windows prefixes
# named by the environment variable CLIPWISE_WINDOWS_ROOTS (a ';'-separated list), never on the
# build machine; programs (moc, rcc) come from the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)
set(CMAKE_AR ${mingw_prefix}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_prefix}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
if(DEFINED ENV{CLIPWISE_WINDOWS_ROOTS})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{CLIPWISE_WINDOWS_ROOTS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
