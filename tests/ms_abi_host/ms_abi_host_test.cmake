# A host built by the Microsoft toolchain's rules links against cuif.lib and runs a session under Wine:
# host.cpp compiled by clang for the MSVC target, linked by lld-link with the linker's defaults (on x86
# that is /safeseh, which refuses import-library members that do not declare themselves SEH-safe).
# The host has no SDK or C runtime: its kernel32 and oleaut32 imports come from import libraries made here.
# Called with CLANG (clang++), LLD_LINK, DLLTOOL (llvm-dlltool), EMULATOR, ARCH (x86_64 or i686),
# IMPORT_LIB (cuif.lib), DLL (cuif.dll), SOURCE_DIR (this folder), INCLUDE_DIR (cuif's headers), WORK_DIR.
foreach(tool CLANG LLD_LINK DLLTOOL)
  if(NOT EXISTS "${${tool}}")
    # The test's SKIP_REGULAR_EXPRESSION matches this line.
    message("ms-abi host test skipped: clang++, lld-link and llvm-dlltool are needed (Debian: clang, lld, llvm)")
    return()
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE r OUTPUT_VARIABLE out ERROR_VARIABLE out
    TIMEOUT 120)
  if(NOT r EQUAL 0)
    message(FATAL_ERROR "${what} failed (${r}):\n${out}")
  endif()
  string(STRIP "${out}" out)
  message(STATUS "${what}: ok")
  if(out)
    message(STATUS "${out}")
  endif()
endfunction()

if(ARCH STREQUAL "i686")
  set(machine x86)
  set(dlltool_machine i386)
else()
  set(machine x64)
  set(dlltool_machine i386:x86-64)
endif()

# The system functions the host calls. On x86 they are stdcall: the linker's names carry the argument
# bytes (_Sleep@4), the DLL's do not (-k).
set(kernel32 ExitProcess@4 GetStdHandle@4 Sleep@4 WriteFile@20)
set(oleaut32 SysFreeString@4 SysStringLen@4)
foreach(dll kernel32 oleaut32)
  set(names ${${dll}})
  if(NOT machine STREQUAL "x86")
    list(TRANSFORM names REPLACE "@[0-9]+$" "")
  endif()
  list(JOIN names "\n  " lines)
  file(WRITE ${WORK_DIR}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n  ${lines}\n")
  run("import library ${dll}.lib" ${DLLTOOL} -m ${dlltool_machine} -k -d ${dll}.def -l ${dll}.lib)
endforeach()

run("clang for ${ARCH}-pc-windows-msvc" ${CLANG} --target=${ARCH}-pc-windows-msvc -std=c++17 -O1 -ffreestanding -nostdlibinc
  -fno-exceptions -fno-rtti -Wall -Wextra -Werror -I${SOURCE_DIR}/system -I${INCLUDE_DIR} -c ${SOURCE_DIR}/host.cpp -o host.obj)
# No /safeseh switch either way: the linker's default is what a Microsoft-toolchain host gets.
run("lld-link against ${IMPORT_LIB}" ${LLD_LINK} /nologo /machine:${machine} /subsystem:console /entry:hostMain /nodefaultlib
  /out:host.exe host.obj ${IMPORT_LIB} kernel32.lib oleaut32.lib)

file(COPY ${DLL} ${SOURCE_DIR}/msabi.ini ${SOURCE_DIR}/msabi.scenario DESTINATION ${WORK_DIR})
run("the host under Wine" ${EMULATOR} host.exe)
