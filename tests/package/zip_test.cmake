# The Windows package: cpack's zip holds the DLL, both import libraries, the headers, the tools and the
# examples, and the tools run from the unpacked zip under Wine (the DLL found beside them).
# A C host built from the package against each import library runs a session through the DLL.
# Called with BINARY_DIR, WORK_DIR, EMULATOR, C_COMPILER and PACKAGE (the zip's name without .zip).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND cpack -G ZIP -B ${WORK_DIR} WORKING_DIRECTORY ${BINARY_DIR} RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT r EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
set(zip ${WORK_DIR}/${PACKAGE}.zip)
if(NOT EXISTS ${zip})
  message(FATAL_ERROR "no ${zip}:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE r)
if(NOT r EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zip}")
endif()
set(root ${WORK_DIR}/${PACKAGE})
foreach(f bin/cuif.dll bin/cuifctl.exe bin/cuif-sim.exe lib/libcuif.dll.a lib/cuif.lib lib/cuif.def
    include/cuif/cuif.h include/cuif/impersonator.h include/cuif/events.h examples/korvan.ini examples/host.c
    examples/demo.ini examples/demo.script examples/cpr.scenario)
  if(NOT EXISTS ${root}/${f})
    message(FATAL_ERROR "the package lacks ${f}")
  endif()
endforeach()

# The tools from the package: cuifctl loads the cuif.dll beside it and runs the demo against the built-in
# simulated CU; cuif-sim answers its usage.
execute_process(COMMAND ${EMULATOR} ${root}/bin/cuifctl.exe check examples/korvan.ini WORKING_DIRECTORY ${root}
  RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT r EQUAL 0 OR NOT out MATCHES "no problems")
  message(FATAL_ERROR "cuifctl check from the package: ${r}\n${out}\n${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${root}/bin/cuifctl.exe run examples/demo.ini examples/demo.script WORKING_DIRECTORY ${root}
  RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT r EQUAL 0 OR NOT out MATCHES "link_up")
  message(FATAL_ERROR "cuifctl run of the demo from the package: ${r}\n${out}\n${err}")
endif()
execute_process(COMMAND ${EMULATOR} ${root}/bin/cuif-sim.exe --help WORKING_DIRECTORY ${root}
  RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT out MATCHES "listen" AND NOT err MATCHES "listen")
  message(FATAL_ERROR "cuif-sim --help from the package: ${r}\n${out}\n${err}")
endif()
# The example host, linked once with mingw's import library and once with the Microsoft linker's, beside
# the DLL; it exits 0 when the simulated CU answered its blood-pressure command.
foreach(importlib libcuif.dll.a cuif.lib)
  set(host ${root}/bin/host-${importlib}.exe)
  execute_process(COMMAND ${C_COMPILER} -I${root}/include ${root}/examples/host.c ${root}/lib/${importlib} -o ${host}
    RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT r EQUAL 0)
    message(FATAL_ERROR "host.c against lib/${importlib}: ${r}\n${out}\n${err}")
  endif()
  execute_process(COMMAND ${EMULATOR} ${host} examples/demo.ini WORKING_DIRECTORY ${root}
    RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT r EQUAL 0)
    message(FATAL_ERROR "host linked with lib/${importlib}: ${r}\n${out}\n${err}")
  endif()
endforeach()
message(STATUS "package ${PACKAGE}.zip: complete; its tools and a host linked with either import library run")
