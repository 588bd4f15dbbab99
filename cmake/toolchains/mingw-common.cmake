# The part both Windows toolchains share. CUIF_MINGW_TRIPLET names the target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${CUIF_MINGW_TRIPLET})
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${CUIF_MINGW_TRIPLET}")

set(CMAKE_C_COMPILER ${CUIF_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CUIF_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CUIF_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${CUIF_MINGW_TRIPLET}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${CUIF_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime linked in, so that a program or cuif.dll needs nothing beside it but system DLLs.
# -static takes the static form of every library that has one (libstdc++, libgcc, winpthread); the
# system DLLs have only import libraries, so they stay DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Programs run under Wine when they are run at build or test time (test discovery, the tests).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(CUIF_WINE NAMES wine wine64)
  if(CUIF_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CUIF_WINE})
  endif()
endif()
