# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model: the win32
# one lacks std::thread and std::mutex). Everything is linked statically: one .exe, no DLLs.
# The C libraries come from BRIMVALE_WINDOWS_PREFIX (made by scripts/windows-deps.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT BRIMVALE_WINDOWS_PREFIX AND DEFINED ENV{BRIMVALE_WINDOWS_PREFIX})
  set(BRIMVALE_WINDOWS_PREFIX $ENV{BRIMVALE_WINDOWS_PREFIX})
endif()
set(BRIMVALE_WINDOWS_PREFIX "${BRIMVALE_WINDOWS_PREFIX}" CACHE PATH "Prefix of the Windows libraries")
# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRIMVALE_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${BRIMVALE_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the Windows prefix.
set(ENV{PKG_CONFIG_LIBDIR} "${BRIMVALE_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
