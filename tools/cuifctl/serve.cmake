# cuifctl serve and its HTTP library. Debian's libcpp-httplib-dev ships cpp-httplib's declarations in
# httplib.h and its implementation compiled, as libcpp-httplib.so; the declarations are compiled with the
# flags the library was built with (pkg-config gives them), so both sides see the same classes. There is
# no such library for a mingw build: there serve is built only from a single-header httplib.h, one that
# holds the implementation too, given as CUIF_HTTPLIB_HEADER, and copied alone into an include folder of
# the build tree. The Windows presets name the one .ci/fetch-httplib-source takes from Debian's source
# package (the same version as the Linux package). Without either the tool says that serve is not in the
# build, and why.
add_library(cuifctl_serve_core STATIC ${CMAKE_CURRENT_LIST_DIR}/serve_core.cpp)
target_link_libraries(cuifctl_serve_core PUBLIC cuifctl_script)
if(CUIF_SANITIZE MATCHES "undefined")
  target_compile_options(cuifctl_serve_core PRIVATE -fno-sanitize=vptr)
endif()
target_link_libraries(cuifctl PRIVATE cuifctl_serve_core)

set(CUIF_HTTPLIB_HEADER "" CACHE FILEPATH "A single-header httplib.h (implementation included) for a build with no libcpp-httplib")
set(CUIF_SERVE_HTTP OFF)
if(NOT WIN32 AND PKG_CONFIG_FOUND)
  pkg_check_modules(HTTPLIB IMPORTED_TARGET GLOBAL cpp-httplib)
endif()
if(HTTPLIB_FOUND)
  set(CUIF_SERVE_HTTP ON)
  add_library(cuif_httplib INTERFACE)
  target_link_libraries(cuif_httplib INTERFACE PkgConfig::HTTPLIB)
elseif(CUIF_HTTPLIB_HEADER AND NOT EXISTS ${CUIF_HTTPLIB_HEADER})
  # The fetch leaves its reason beside the header it could not get.
  get_filename_component(CUIF_HTTPLIB_DIR ${CUIF_HTTPLIB_HEADER} DIRECTORY)
  set(CUIF_HTTPLIB_WHY "")
  if(EXISTS ${CUIF_HTTPLIB_DIR}/unavailable.txt)
    file(STRINGS ${CUIF_HTTPLIB_DIR}/unavailable.txt CUIF_HTTPLIB_WHY LIMIT_COUNT 1)
    string(REPLACE "\"" "'" CUIF_HTTPLIB_WHY "${CUIF_HTTPLIB_WHY}")
    set(CUIF_HTTPLIB_WHY ": ${CUIF_HTTPLIB_WHY}")
  endif()
  set(CUIF_HTTPLIB_ABSENT "the single-header httplib.h that .ci/fetch-httplib-source takes from Debian's cpp-httplib source was not there when the tool was built${CUIF_HTTPLIB_WHY}")
  message(STATUS "cuifctl serve is left out: ${CUIF_HTTPLIB_ABSENT}")
elseif(CUIF_HTTPLIB_HEADER)
  file(STRINGS ${CUIF_HTTPLIB_HEADER} CUIF_HTTPLIB_BODY REGEX "Server::listen_internal\\(\\) {" LIMIT_COUNT 1)
  if(NOT CUIF_HTTPLIB_BODY)
    message(FATAL_ERROR "CUIF_HTTPLIB_HEADER ${CUIF_HTTPLIB_HEADER} holds no implementation (a split header?)")
  endif()
  set(CUIF_SERVE_HTTP ON)
  set(CUIF_HTTPLIB_INCLUDE ${CMAKE_CURRENT_BINARY_DIR}/httplib-include)
  configure_file(${CUIF_HTTPLIB_HEADER} ${CUIF_HTTPLIB_INCLUDE}/httplib.h COPYONLY)
  add_library(cuif_httplib INTERFACE)
  target_include_directories(cuif_httplib SYSTEM INTERFACE ${CUIF_HTTPLIB_INCLUDE})
  # The library is compiled into the tool, so its licence goes with the tool (the fetch puts it beside).
  get_filename_component(CUIF_HTTPLIB_DIR ${CUIF_HTTPLIB_HEADER} DIRECTORY)
  if(EXISTS ${CUIF_HTTPLIB_DIR}/LICENSE)
    install(FILES ${CUIF_HTTPLIB_DIR}/LICENSE DESTINATION licenses RENAME cpp-httplib.txt)
  else()
    message(STATUS "cuifctl serve: no LICENSE beside ${CUIF_HTTPLIB_HEADER}: install it with the tool yourself")
  endif()
  if(WIN32)
    # Winsock (mingw-w64 aims at Windows 10 unless told otherwise, so WSAPoll and the rest are declared).
    target_link_libraries(cuif_httplib INTERFACE ws2_32)
  endif()
endif()

if(CUIF_SERVE_HTTP)
  include(${CMAKE_CURRENT_LIST_DIR}/web/web.cmake)
  target_sources(cuifctl PRIVATE ${CMAKE_CURRENT_LIST_DIR}/serve.cpp ${CUIF_WEB_SOURCES}
    ${CMAKE_CURRENT_LIST_DIR}/serve_fleet.cpp)
  target_link_libraries(cuifctl PRIVATE cuif_httplib)
  set_target_properties(cuifctl PROPERTIES CUIFCTL_SERVE ON)  # the serve tests look for it
  if(CUIF_SANITIZE MATCHES "thread" AND HTTPLIB_FOUND)
    target_sources(cuifctl PRIVATE ${CMAKE_CURRENT_LIST_DIR}/serve_tsan.cpp)
  endif()
else()
  if(CUIF_HTTPLIB_ABSENT)
    set(CUIF_SERVE_MISSING "${CUIF_HTTPLIB_ABSENT}")
  elseif(WIN32)
    set(CUIF_SERVE_MISSING "Debian's cpp-httplib (libcpp-httplib-dev) is built for Linux only, its implementation in libcpp-httplib.so rather than in httplib.h, so a Windows build has no HTTP server (configure with CUIF_HTTPLIB_HEADER, a single-header httplib.h, to build it in)")
  else()
    set(CUIF_SERVE_MISSING "cpp-httplib was not found when the tool was built (Debian: libcpp-httplib-dev)")
    message(STATUS "cpp-httplib not found (Debian: libcpp-httplib-dev): cuifctl serve is left out")
  endif()
  target_sources(cuifctl PRIVATE ${CMAKE_CURRENT_LIST_DIR}/serve_unavailable.cpp)
  target_compile_definitions(cuifctl PRIVATE "CUIFCTL_SERVE_MISSING=\"${CUIF_SERVE_MISSING}\"")
  set_target_properties(cuifctl PROPERTIES CUIFCTL_SERVE_MISSING "${CUIF_SERVE_MISSING}")  # the tests say it
endif()
