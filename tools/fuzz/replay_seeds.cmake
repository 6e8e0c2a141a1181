# replay_seeds.cmake - the setup of the tests e2e.FuzzReplay.*: writes the seed
# corpora into DIR/seeds (make_seeds.py on the data folder DATA, the tools of
# the build in BIN and the sources in SOURCE), an empty TMPDIR DIR/tmp/NAME
# for each of TARGETS and for the driver's own tests, and the empty input
# folder DIR/empty, after removing what an earlier run left in DIR.
foreach(v DIR DATA BIN SOURCE TARGETS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "replay_seeds.cmake: -D${v}=... missing")
  endif()
endforeach()
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}/seeds" "${DIR}/empty" "${DIR}/tmp/_without_inputs")
foreach(t ${TARGETS})
  file(MAKE_DIRECTORY "${DIR}/tmp/${t}")
endforeach()
# Isolated (-I): no module comes from the current folder, the script's own or PYTHONPATH.
execute_process(COMMAND /usr/bin/python3 -I "${SOURCE}/tools/fuzz/make_seeds.py" "${DIR}/seeds" "${DATA}" "${BIN}" "${SOURCE}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "replay_seeds.cmake: make_seeds.py ended with status ${rc}")
endif()
# A target without seeds (no generated data) has an empty folder: its replay
# fails, saying that it has no input.
foreach(t ${TARGETS})
  file(MAKE_DIRECTORY "${DIR}/seeds/${t}")
endforeach()
