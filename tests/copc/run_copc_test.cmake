# Converts sample scans with --copc-out and has read_copc.js check each COPC
# file against the run's manifest and the source points.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# input | source of its intensities and colours | points per node
set(cases
  "rand1_6.las|rand1_6.las|5000"
  "point-color-time.las.laz|point-color-time.las|100")
foreach(c ${cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 input)
  list(GET parts 1 source)
  list(GET parts 2 per_node)
  set(out ${WORK}/${input}.tiles)
  set(copc ${WORK}/${input}.copc.laz)
  execute_process(COMMAND ${VARDO} ${DATA}/${input} -o ${out} --copc-out ${copc} --points-per-node ${per_node}
    RESULT_VARIABLE rc OUTPUT_VARIABLE events ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "vardo ${input} exited with ${rc}:\n${events}\n${err}")
  endif()
  if(EXISTS ${copc}.plain.laz)
    message(FATAL_ERROR "the intermediate ${copc}.plain.laz was left behind")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=${NODE_MODULES}
      ${NODE} ${SCRIPT} ${copc} ${out}/manifest.json ${DATA}/${source}
    RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the copc reader rejected ${copc}:\n${said}\n${err}")
  endif()
  message(STATUS "${input}: ${said}")
endforeach()
