# The tool's script reader, definition-file reading and the JSON reader of serve and bridge: one library
# for the tool, its tests and the script parser's fuzz target, or compiled into that target under the
# fuzzing engine, which builds no tools.
set(CUIFCTL_SCRIPT_SOURCES cli.cpp defs.cpp eventinfo.cpp fold.cpp ini.cpp json.cpp methods.cpp script.cpp tracelines.cpp
  vocabulary.cpp)
list(TRANSFORM CUIFCTL_SCRIPT_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
