# What `cmake --install` puts in place: the shared library, the public headers, a CMake package
# (cuif::cuif, with a version file), a pkg-config file, the tools, the examples and the udev rule template.
include(CMakePackageConfigHelpers)

set(CUIF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/cuif)

install(TARGETS cuif EXPORT cuifTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/cuif DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(EXPORT cuifTargets NAMESPACE cuif:: DESTINATION ${CUIF_CMAKE_DIR} FILE cuifTargets.cmake)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/cuifConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cuifConfig.cmake INSTALL_DESTINATION ${CUIF_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cuifConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cuifConfig.cmake ${PROJECT_BINARY_DIR}/cuifConfigVersion.cmake
  DESTINATION ${CUIF_CMAKE_DIR})

file(RELATIVE_PATH CUIF_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" CUIF_PC_TO_PREFIX "${CUIF_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/cuif.pc.in ${PROJECT_BINARY_DIR}/cuif.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cuif.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(NOT WIN32)
  # A template, not an active rule: `cuifctl udev-rule FILE.ini` fills in a definition file's ids.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/70-cuif.rules DESTINATION ${CMAKE_INSTALL_DATADIR}/cuif/udev)
  # The definition files (the standard and the fast link), the scenario, the demo script and the C host, for
  # a first run of the installed tools.
  install(FILES
    ${PROJECT_SOURCE_DIR}/examples/cpr.scenario ${PROJECT_SOURCE_DIR}/examples/demo.ini ${PROJECT_SOURCE_DIR}/examples/fast.ini
    ${PROJECT_SOURCE_DIR}/examples/demo.script ${PROJECT_SOURCE_DIR}/examples/host.c
    ${PROJECT_SOURCE_DIR}/examples/korvan.ini ${PROJECT_SOURCE_DIR}/examples/pelidor.ini
    DESTINATION ${CMAKE_INSTALL_DATADIR}/cuif/examples)
else()
  # The Microsoft linker's import library and the .def it is made from, beside mingw's libcuif.dll.a.
  install(FILES ${PROJECT_BINARY_DIR}/src/cuif.lib ${PROJECT_BINARY_DIR}/src/cuif.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION examples)
  # A reader of the zip starts at its README; the C# binding is source that a host's project compiles in.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS.md DESTINATION .)
  foreach(licence LICENSE LICENSE.md LICENSE.txt COPYING)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${licence})
      install(FILES ${PROJECT_SOURCE_DIR}/${licence} DESTINATION .)
    endif()
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/bindings/dotnet/Cuif.cs ${PROJECT_SOURCE_DIR}/bindings/dotnet/ExampleHost.cs
    DESTINATION bindings/dotnet)
  # `cpack` makes the Windows package: a zip of all that is installed.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME cuif)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
endif()
