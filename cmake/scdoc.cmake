# Turns one scdoc source into roff: cmake -DSCDOC=... -DINPUT=page.scd -DOUTPUT=page -P scdoc.cmake.
# scdoc reads standard input and writes standard output, which a build rule cannot redirect portably.
execute_process(COMMAND ${SCDOC} INPUT_FILE ${INPUT} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE status
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${INPUT}: ${errors}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
