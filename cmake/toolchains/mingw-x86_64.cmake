# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which has std::thread).
set(CUIF_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
