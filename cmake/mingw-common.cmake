# The common part of the mingw-w64 toolchain files (mingw-x86_64.cmake, mingw-i686.cmake); they set
# QUARN_MINGW_ARCH first. Our own cross-built libraries (scripts/win-deps.sh) are named by
# QUARN_MINGW_PREFIX, a list of prefixes.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QUARN_MINGW_ARCH})
set(triplet ${QUARN_MINGW_ARCH}-w64-mingw32)

# The -posix thread model: the -win32 one has no std::mutex, std::condition_variable or std::future.
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_AR ${triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triplet}-ranlib CACHE FILEPATH "")

# The runtime libraries are linked in, so a program needs no DLL but the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The libraries are searched in the compiler's own root and our prefixes only; programs on the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet} ${QUARN_MINGW_PREFIX})
set(CMAKE_PREFIX_PATH ${QUARN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARN_MINGW_ARCH QUARN_MINGW_PREFIX)

# pkg-config looks at our prefixes only, never at the build machine's libraries.
set(pkgconfig_dirs "")
foreach(prefix ${QUARN_MINGW_PREFIX})
    list(APPEND pkgconfig_dirs ${prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" pkgconfig_dirs "${pkgconfig_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${pkgconfig_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
