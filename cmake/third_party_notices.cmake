# THIRD_PARTY_NOTICES.txt beside the executables, made at build time from
# what the shipped programs really link: the shared libraries each program
# names in its dynamic section (read from the built file), plus the static
# and header-only libraries reached through the CMake targets it links, are
# traced to the Debian packages that installed them, and each package's
# /usr/share/doc/<package>/copyright is copied in. Extra files (the shipped
# fonts) are traced the same way.
#
#   korvan_third_party_notices(OUTPUT file TARGETS korvan vardo ... [FILES f...])
#
# Call it at the end of the top-level CMakeLists.txt, once every target and
# its link libraries exist. Imported targets that are local to another folder
# cannot be followed from here; the shared libraries among them are still
# found in the built programs.

set(KORVAN_NOTICES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/write_third_party_notices.cmake)

# Appends to out_var the files that stand for one link item.
function(_korvan_notice_item item out_var visited_var)
  set(files ${${out_var}})
  set(visited ${${visited_var}})
  # Generator expressions such as $<LINK_ONLY:x> wrap plain items.
  string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
  if(item MATCHES "^\\$<" OR item STREQUAL "" OR item IN_LIST visited)
    return()
  endif()
  list(APPEND visited "${item}")

  if(TARGET "${item}")
    get_target_property(aliased "${item}" ALIASED_TARGET)
    if(aliased)
      set(item "${aliased}")
    endif()
    set(deps_by_name "")
    get_target_property(imported "${item}" IMPORTED)
    get_target_property(type "${item}" TYPE)
    if(imported)
      # Debian's packages name their one configuration "None"; take whichever
      # the package recorded.
      set(props IMPORTED_LOCATION IMPORTED_LIBNAME)
      get_target_property(configs "${item}" IMPORTED_CONFIGURATIONS)
      if(configs)
        foreach(config ${configs})
          string(TOUPPER "${config}" config)
          list(APPEND props IMPORTED_LOCATION_${config} IMPORTED_LIBNAME_${config})
        endforeach()
      endif()
      foreach(prop ${props})
        get_target_property(location "${item}" ${prop})
        if(location AND IS_ABSOLUTE "${location}")
          list(APPEND files "${location}")
        elseif(location)
          list(APPEND deps_by_name "${location}")
        endif()
      endforeach()
      # A header-only package: its CMake files were installed by it.
      string(REGEX REPLACE "::.*$" "" package "${item}")
      if(DEFINED ${package}_DIR AND EXISTS "${${package}_DIR}")
        list(APPEND files "${${package}_DIR}")
      endif()
    endif()
    set(deps ${deps_by_name})
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      if(NOT (type STREQUAL "INTERFACE_LIBRARY" AND prop STREQUAL "LINK_LIBRARIES"))
        get_target_property(list "${item}" ${prop})
        if(list)
          list(APPEND deps ${list})
        endif()
      endif()
    endforeach()
    foreach(dep ${deps})
      _korvan_notice_item("${dep}" files visited)
    endforeach()
  elseif(IS_ABSOLUTE "${item}")
    list(APPEND files "${item}")
  elseif(item MATCHES "^-l(.+)$" OR NOT item MATCHES "^-")
    # -lstb or a bare library name: the file the linker would take.
    string(REGEX REPLACE "^-l" "" name "${item}")
    string(MAKE_C_IDENTIFIER "KORVAN_NOTICE_LIB_${name}" var)
    find_library(${var} NAMES ${name})
    if(${var})
      list(APPEND files "${${var}}")
    endif()
  endif()
  set(${out_var} "${files}" PARENT_SCOPE)
  set(${visited_var} "${visited}" PARENT_SCOPE)
endfunction()

function(korvan_third_party_notices)
  cmake_parse_arguments(ARG "" "OUTPUT" "TARGETS;FILES" ${ARGN})
  set(files "")
  set(visited "")
  set(programs "")
  foreach(target ${ARG_TARGETS})
    if(TARGET ${target})
      list(APPEND programs ${target})
      _korvan_notice_item(${target} files visited)
    endif()
  endforeach()
  foreach(file ${ARG_FILES})
    if(EXISTS "${file}")
      list(APPEND files "${file}")
    endif()
  endforeach()
  # Only what lies outside the tree comes from third parties.
  set(outside "")
  foreach(file ${files})
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${file}" NORMALIZE in_source)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${file}" NORMALIZE in_build)
    if(NOT in_source AND NOT in_build)
      list(APPEND outside "${file}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES outside)
  list(SORT outside)

  set(list_file ${PROJECT_BINARY_DIR}/third_party_files.txt)
  string(REPLACE ";" "\n" text "${outside}")
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${text}\n")
  set(program_files "")
  foreach(program ${programs})
    list(APPEND program_files "$<TARGET_FILE:${program}>")
  endforeach()
  string(REPLACE ";" "|" program_arg "${program_files}")
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} "-DPROGRAMS=${program_arg}" -DOBJDUMP=${CMAKE_OBJDUMP}
            -DOUTPUT=${ARG_OUTPUT} -P ${KORVAN_NOTICES_SCRIPT}
    DEPENDS ${list_file} ${KORVAN_NOTICES_SCRIPT} ${programs}
    COMMENT "Writing THIRD_PARTY_NOTICES.txt from the linked libraries"
    VERBATIM)
  add_custom_target(third_party_notices ALL DEPENDS ${ARG_OUTPUT})
endfunction()
