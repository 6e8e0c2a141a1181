# replay_seeds.cmake - the setup of the tests e2e.FuzzReplay.*: writes the seed
# corpora into DIR/seeds (make_seeds.py on the data folder DATA, the tools of
# the build in BIN and the sources in SOURCE) and an empty scratch folder
# DIR/tmp/NAME for each of TARGETS, after removing what an earlier run left
# in DIR.
foreach(v DIR DATA BIN SOURCE TARGETS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "replay_seeds.cmake: -D${v}=... missing")
  endif()
endforeach()
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}/seeds")
foreach(t ${TARGETS})
  file(MAKE_DIRECTORY "${DIR}/tmp/${t}")
endforeach()
# Isolated (-I): no module comes from the current folder, the script's own or PYTHONPATH.
execute_process(COMMAND /usr/bin/python3 -I "${SOURCE}/tools/fuzz/make_seeds.py" "${DIR}/seeds" "${DATA}" "${BIN}" "${SOURCE}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "replay_seeds.cmake: make_seeds.py ended with status ${rc}")
endif()
# A target without seeds (no generated data) has an empty folder: its replay is skipped.
foreach(t ${TARGETS})
  file(MAKE_DIRECTORY "${DIR}/seeds/${t}")
endforeach()
