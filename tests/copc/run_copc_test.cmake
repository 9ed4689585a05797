# Converts sample scans with --copc-out and has read_copc.js check each COPC
# file against the run's manifest and the source points.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# Two surveys with real coordinates, one in feet with a WKT record, one in
# US survey feet with GeoTIFF keys.
execute_process(COMMAND ${NODE} ${MAKE_SURVEY} ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot write the survey files: ${err}")
endif()
# input | source of its bounds, attributes and WKT | points per node
set(cases
  "${DATA}/rand1_6.las|${DATA}/rand1_6.las|5000"
  "${DATA}/point-color-time.las.laz|${DATA}/point-color-time.las|100"
  "${DATA}/1815.las|${DATA}/1815.las|200"
  "${WORK}/survey_ft.las|${WORK}/survey_ft.las|500"
  "${WORK}/survey_usft.las|${WORK}/survey_usft.las|500")
foreach(c ${cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 path)
  list(GET parts 1 source)
  list(GET parts 2 per_node)
  get_filename_component(input ${path} NAME)
  set(out ${WORK}/${input}.tiles)
  set(copc ${WORK}/${input}.copc.laz)
  execute_process(COMMAND ${VARDO} ${path} -o ${out} --copc-out ${copc} --points-per-node ${per_node}
    RESULT_VARIABLE rc OUTPUT_VARIABLE events ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "vardo ${input} exited with ${rc}:\n${events}\n${err}")
  endif()
  if(EXISTS ${copc}.plain.laz)
    message(FATAL_ERROR "the intermediate ${copc}.plain.laz was left behind")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=${NODE_MODULES}
      ${NODE} ${SCRIPT} ${copc} ${out}/manifest.json ${source}
    RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the copc reader rejected ${copc}:\n${said}\n${err}")
  endif()
  message(STATUS "${input}: ${said}")
endforeach()
