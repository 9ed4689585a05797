# Writes KORVAN_LAYERING_DESCRIPTION: for every library made by korvan_library,
# a block of four lines that tests/layering/ reads.
#   library <name> production|test      test: defined under tests/ or bench/
#   source_dir <folder of its CMakeLists.txt>
#   sources <;-list, relative to source_dir unless absolute>
#   links <;-list of what it links, as target_link_libraries was given it>
# Included from the top CMakeLists.txt after every add_subdirectory, so that
# every library and all its target_sources and target_link_libraries are in.

get_property(korvan_libraries GLOBAL PROPERTY KORVAN_LIBRARIES)
set(korvan_description "")
foreach(library IN LISTS korvan_libraries)
  get_target_property(folder ${library} SOURCE_DIR)
  set(kind production)
  foreach(test_folder tests bench)
    cmake_path(APPEND PROJECT_SOURCE_DIR ${test_folder} OUTPUT_VARIABLE test_root)
    cmake_path(IS_PREFIX test_root "${folder}" NORMALIZE under_test_root)
    if(under_test_root)
      set(kind test)
    endif()
  endforeach()
  string(APPEND korvan_description
    "library ${library} ${kind}\n"
    "source_dir ${folder}\n"
    "sources $<TARGET_PROPERTY:${library},SOURCES>\n"
    "links $<TARGET_PROPERTY:${library},LINK_LIBRARIES>\n")
endforeach()
file(GENERATE OUTPUT ${KORVAN_LAYERING_DESCRIPTION} CONTENT "${korvan_description}")
