# Helpers shared by every folder's CMakeLists.txt.

# Where cmake/layering.cmake writes the description of every library made
# by korvan_library, which the Layering test (tests/layering/) reads.
set(KORVAN_LAYERING_DESCRIPTION ${PROJECT_BINARY_DIR}/layering/libraries.txt)

# In the sanitizer build every library made by korvan_library is a shared
# library. Linked statically, each of the ~150 test programs carried its own
# instrumented copy of every library below it, and the build folder took
# 19 GB; shared, each library is on the disk once.
option(KORVAN_SHARED_LIBRARIES "Build the subsystem libraries as shared libraries" ${KORVAN_SANITIZE})

# korvan_library(name SOURCES ... LIBS ...): one library per subsystem, static
# unless KORVAN_SHARED_LIBRARIES is on. Each is recorded in the global property
# KORVAN_LIBRARIES for the layering check.
function(korvan_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(KORVAN_SHARED_LIBRARIES)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  target_compile_options(${name} PRIVATE ${KORVAN_WARNINGS})
  set_property(GLOBAL APPEND PROPERTY KORVAN_LIBRARIES ${name})
endfunction()

# korvan_test(name SOURCES ... LIBS ... [LABELS ...] [ONE_AT_A_TIME]): a
# GoogleTest binary run by ctest. With ONE_AT_A_TIME no two of its tests run
# at once (ctest's RESOURCE_LOCK), for process tests that keep a software
# rasteriser busy on several cores throughout: two side by side slow each
# other's frames far below the rate their clicks assume. ctest starts such
# tests first (a high COST), so that their chain runs beside the rest of the
# run instead of after it.
function(korvan_test name)
  cmake_parse_arguments(ARG "ONE_AT_A_TIME" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${KORVAN_WARNINGS})
  # The code under test keeps the build's optimisation; the test bodies
  # themselves are built lightly, which halves their compile time.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
  # korvan's process tests open visible windows and some move the real
  # pointer: each runs on an X display of its own, so they can run side by
  # side without disturbing one another's screenshots and idle checks.
  # Each also counts as two of ctest's jobs: korvan and its software
  # rasteriser's threads keep more than one core busy, and a run whose
  # --quit-after time passes before its work is done fails.
  set(slots "")
  if("process" IN_LIST ARG_LABELS)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/own_display.sh)
    set(slots PROCESSORS 2)
  endif()
  # In the sanitizer build, LeakSanitizer's exit-time scan of a process that
  # drew through Mesa's software rasteriser crashes by itself now and then
  # ("Tracer caught signal 11") while the rasteriser's worker threads wind
  # down. The drawing tests keep every address and undefined-behaviour check
  # but skip that scan; korvan's process tests and the unit tests keep it.
  set(env "")
  if(KORVAN_SANITIZE AND "window" IN_LIST ARG_LABELS)
    set(env ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0")
  endif()
  set(lock "")
  if(ARG_ONE_AT_A_TIME)
    set(lock RESOURCE_LOCK ${name} COST 10000)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES LABELS "${ARG_LABELS}" ${slots} ${env} ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()

# korvan_embed(out_cpp file...): writes a source file holding each file as a
# byte array named asset_<file name with non-alphanumerics as _> plus its
# size (asset_..._size). Reconfigures when a file changes.
function(korvan_embed out_cpp)
  set(text "// Generated from binary assets; do not edit.\n#include <cstddef>\n\n")
  foreach(file ${ARGN})
    get_filename_component(name ${file} NAME)
    string(MAKE_C_IDENTIFIER "asset_${name}" symbol)
    file(READ ${file} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND text "extern const unsigned char ${symbol}[] = {${bytes}};\n")
    string(APPEND text "extern const size_t ${symbol}_size = ${size};\n\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  endforeach()
  file(CONFIGURE OUTPUT ${out_cpp} CONTENT "${text}")
endfunction()
