# Cross-building for 32-bit Windows with mingw-w64: the release build of the program. Debian's Wine
# runs 64-bit programs only, so nothing built here is run.
set(QUARN_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
