# Runs the same traffic for a short and a long time in the headless host with
# the audio-thread allocation probe preloaded, and fails when the long run
# allocated or freed more on the host's audio thread than the short one: a
# steady-state block allocated or freed. -DHOST -DPLUGINS -DPROBE -DDIR
#
# The traffic: object q bursts at 1000 bangs a second for the whole run (its
# bangs, end bangs and a count report every 100 ms), and every 5 ms object r
# gets numbers and lists on inlets 1 and 2 and a bang that starts a short
# burst, from the main thread and from the scheduler in turn.

function(write_session path end_ms)
  set(text "new q quib~\nnew r quib~\nrun 10\ndsp on\n")
  string(APPEND text "at 15 main q 1 int 1000000\nat 15 main q 2 int 1000\nat 16 main q 0 bang\n")
  set(thread main)
  foreach(t RANGE 20 ${end_ms} 5)
    string(APPEND text
           "at ${t} ${thread} r 1 int 3\n"
           "at ${t} ${thread} r 2 float 2000.5\n"
           "at ${t} ${thread} r 1 list 3 0\n"
           "at ${t} ${thread} r 2 list 2000 0 0\n"
           "at ${t} ${thread} r 0 bang\n")
    if(thread STREQUAL "main")
      set(thread scheduler)
    else()
      set(thread main)
    endif()
  endforeach()
  string(APPEND text "run ${end_ms}\n")
  file(WRITE ${path} "${text}")
endfunction()

function(probe_run name end_ms counts_var bangs_var)
  set(session ${DIR}/${name}.session)
  set(out ${DIR}/${name}.jsonl)
  set(counts ${DIR}/${name}.counts)
  file(REMOVE ${counts})
  write_session(${session} ${end_ms})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_PRELOAD=${PROBE} QUIB_AUDIO_ALLOC_OUT=${counts}
                          ${HOST} --plugins ${PLUGINS} --out ${out} ${session}
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zavo-host exited with ${rc} on ${session}")
  endif()
  if(NOT EXISTS ${counts})
    message(FATAL_ERROR "the probe wrote no counts for ${session}")
  endif()
  file(READ ${counts} c)
  string(STRIP "${c}" c)
  file(STRINGS ${out} bangs REGEX "\"object\":\"q\",\"outlet\":1,")
  list(LENGTH bangs n)
  set(${counts_var} "${c}" PARENT_SCOPE)
  set(${bangs_var} ${n} PARENT_SCOPE)
endfunction()

probe_run(short 1000 short_counts short_bangs)
probe_run(long 3000 long_counts long_bangs)
message(STATUS "audio thread allocations and frees: short run ${short_counts}, long run ${long_counts}; "
               "q's bangs ${short_bangs} and ${long_bangs}")
# The workload ran: q's bangs went out all along both runs.
if(short_bangs LESS 900 OR long_bangs LESS 2900)
  message(FATAL_ERROR "the burst did not run: ${short_bangs} and ${long_bangs} bangs")
endif()
if(NOT short_counts STREQUAL long_counts)
  message(FATAL_ERROR "steady-state blocks allocated or freed on the audio thread: "
                      "\"allocations frees\" ${short_counts} in 1 s, ${long_counts} in 3 s")
endif()
