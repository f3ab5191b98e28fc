# Cross-building for 64-bit Windows with mingw-w64. Tests run the programs under Wine's 64-bit
# loader (not on PATH in Debian's packages).
set(QUARN_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
