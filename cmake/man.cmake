# The man pages, written once in scdoc (docs/man/*.scd) and turned into roff at build time; and the bash
# completion of both tools. `cmake --install` puts them in share/man and share/bash-completion.
if(WIN32)
  return()
endif()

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
