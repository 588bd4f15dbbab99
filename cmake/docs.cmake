# The documentation that `cmake --install` puts in place: the reference pages beside the README, so that its
# links hold in the installed tree and in the Windows zip; the man pages, written once in scdoc
# (docs/man/*.scd) and turned into roff at build time; and the bash completion of both tools.
if(WIN32)
  # The zip has README.md and NEWS.md at its top (cmake/install.cmake); the pages they link go beside them.
  install(FILES ${PROJECT_SOURCE_DIR}/HACKING.md DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs FILES_MATCHING PATTERN "*.md" PATTERN "man" EXCLUDE)
  return()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS.md ${PROJECT_SOURCE_DIR}/HACKING.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md" PATTERN "man" EXCLUDE)

find_program(CUIF_SCDOC scdoc)
if(CUIF_SCDOC)
  set(CUIF_MAN_PAGES cuifctl.1 cuif-sim.1 cuif.ini.5)
  set(CUIF_MAN_OUTPUTS)
  foreach(page IN LISTS CUIF_MAN_PAGES)
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.scd)
    set(output ${PROJECT_BINARY_DIR}/man/${page})
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DSCDOC=${CUIF_SCDOC} -DINPUT=${source} -DOUTPUT=${output}
              -P ${PROJECT_SOURCE_DIR}/cmake/scdoc.cmake
      DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/scdoc.cmake
      COMMENT "Man page ${page}" VERBATIM)
    list(APPEND CUIF_MAN_OUTPUTS ${output})
    string(REGEX REPLACE ".*\\." "" section ${page})
    install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
  add_custom_target(cuif_man ALL DEPENDS ${CUIF_MAN_OUTPUTS})
else()
  message(STATUS "scdoc not found: the man pages are neither built nor installed (apt-get install scdoc)")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/cuifctl ${PROJECT_SOURCE_DIR}/packaging/bash-completion/cuif-sim
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
