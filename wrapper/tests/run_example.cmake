# Runs the example session in the headless host and compares its output
# with the expected one. -DHOST -DPLUGINS -DSESSION -DEXPECTED -DOUT -DWAV
execute_process(COMMAND ${HOST} --plugins ${PLUGINS} --out ${OUT} --wav ${WAV} ${SESSION}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zavo-host exited with ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${EXPECTED} ${OUT} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  execute_process(COMMAND diff -u ${EXPECTED} ${OUT})
  message(FATAL_ERROR "example session output differs from ${EXPECTED}")
endif()
