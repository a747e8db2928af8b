# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix threads, for std::thread).
# The libraries come from Debian's mingw-w64 packages and from the SDK scripts/windows-sdk
# builds, named by VARNOLT_WINDOWS_SDK (cache variable or environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT VARNOLT_WINDOWS_SDK AND DEFINED ENV{VARNOLT_WINDOWS_SDK})
    set(VARNOLT_WINDOWS_SDK "$ENV{VARNOLT_WINDOWS_SDK}")
endif()
# Passed on to the small projects try_compile makes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARNOLT_WINDOWS_SDK)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${VARNOLT_WINDOWS_SDK})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
