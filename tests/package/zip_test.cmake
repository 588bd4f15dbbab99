# The Windows package: cpack's zip holds the DLL, both import libraries, the headers, the tools, the
# examples, the README, the news, the licence and the C# binding, and the tools run from the unpacked zip
# under Wine (the DLL found beside them). A C host built from the package against each import library runs
# a session through the DLL; the C# binding and its example host from the package compile (with mcs, where
# it is installed). Called with BINARY_DIR, WORK_DIR, EMULATOR, C_COMPILER, PACKAGE (the zip's name
# without .zip), SOURCE_DIR and MCS (empty when there is none).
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
file(GLOB_RECURSE listing RELATIVE ${root} ${root}/*)
list(SORT listing)
list(JOIN listing "\n  " shown)
message(STATUS "${PACKAGE}.zip holds:\n  ${shown}")
set(expected bin/cuif.dll bin/cuifctl.exe bin/cuif-sim.exe lib/libcuif.dll.a lib/cuif.lib lib/cuif.def
    include/cuif/cuif.h include/cuif/impersonator.h include/cuif/events.h examples/korvan.ini examples/host.c
    examples/demo.ini examples/demo.script examples/cpr.scenario examples/fast.ini README.md NEWS.md
    bindings/dotnet/Cuif.cs bindings/dotnet/ExampleHost.cs)
foreach(licence LICENSE LICENSE.md LICENSE.txt COPYING)
  if(EXISTS ${SOURCE_DIR}/${licence})
    list(APPEND expected ${licence})
  endif()
endforeach()
foreach(f ${expected})
  if(NOT EXISTS ${root}/${f})
    message(FATAL_ERROR "the package lacks ${f}; it holds:\n  ${shown}")
  endif()
endforeach()
# The files a user reads are the tree's own.
foreach(f README.md bindings/dotnet/Cuif.cs)
  file(SHA256 ${root}/${f} packaged)
  file(SHA256 ${SOURCE_DIR}/${f} source)
  if(NOT packaged STREQUAL source)
    message(FATAL_ERROR "the package's ${f} is not the source tree's")
  endif()
endforeach()
if(MCS)
  execute_process(COMMAND ${MCS} -nologo -warnaserror -out:${WORK_DIR}/ExampleHost.exe
      ${root}/bindings/dotnet/Cuif.cs ${root}/bindings/dotnet/ExampleHost.cs
    RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT r EQUAL 0)
    message(FATAL_ERROR "the package's C# binding does not compile: ${r}\n${out}\n${err}")
  endif()
else()
  message(STATUS "no mcs: the package's C# binding is not compiled (apt-get install mono-mcs)")
endif()
foreach(f examples/korvan.ini examples/fast.ini)
  execute_process(COMMAND ${EMULATOR} ${root}/bin/cuifctl.exe check --strict ${f} WORKING_DIRECTORY ${root}
    RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT r EQUAL 0 OR NOT out MATCHES "no problems")
    message(FATAL_ERROR "cuifctl check --strict ${f} from the package: ${r}\n${out}\n${err}")
  endif()
endforeach()

# The tools from the package: cuifctl loads the cuif.dll beside it, finds the shipped definition files fit
# (above) and runs the demo against the built-in simulated CU; cuif-sim answers its usage.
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
