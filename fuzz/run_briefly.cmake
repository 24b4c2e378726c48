# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one fuzzer for RUNS inputs with a fixed seed, on a fresh copy of its
# seed corpus so that the corpus kept in the source tree never changes.
# cmake -D FUZZER=... -D SEEDS=... -D WORK=... -D RUNS=... [-D DICTIONARY=...] -P run_briefly.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB seeds ${SEEDS}/*)
file(COPY ${seeds} DESTINATION ${WORK})

set(options -runs=${RUNS} -seed=1 -print_final_stats=1)
if(DICTIONARY AND EXISTS ${DICTIONARY})
  list(APPEND options -dict=${DICTIONARY})
endif()
execute_process(COMMAND ${FUZZER} ${options} -artifact_prefix=${WORK}- ${WORK}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input it saved is next to ${WORK}")
endif()
