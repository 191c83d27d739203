# Build variants of existing libraries: the same sources compiled again as a second static
# library with one compile definition more, so that a deliverable can carry its own revision of
# a layer without a copy of its code.
#
# irvos_add_variant(<variant> DEFINITION <definition> LIBRARIES <library> ...)
#
# For every listed library <lib>, makes the static library <lib>_<variant> from <lib>'s own
# sources, include folders, compile definitions and options, with <definition> added as a PUBLIC
# compile definition (so that every user of the variant sees the same declarations). A listed
# library's dependencies that are listed too are replaced by their variants; the others are kept
# as they are. Build order dependencies (add_dependencies) are kept as well. Call it after every
# listed library has been defined, once per variant name.
function(irvos_add_variant variant)
  cmake_parse_arguments(V "" "DEFINITION" "LIBRARIES" ${ARGN})
  if(NOT V_DEFINITION OR NOT V_LIBRARIES)
    message(FATAL_ERROR "irvos_add_variant(${variant}): DEFINITION and LIBRARIES are required")
  endif()

  foreach(library ${V_LIBRARIES})
    if(NOT TARGET ${library})
      message(FATAL_ERROR "irvos_add_variant(${variant}): no library ${library} (define it first)")
    endif()
    get_target_property(type ${library} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY")
      message(FATAL_ERROR "irvos_add_variant(${variant}): ${library} is a ${type}, not a static library")
    endif()
  endforeach()

  foreach(library ${V_LIBRARIES})
    set(target ${library}_${variant})
    get_target_property(source_dir ${library} SOURCE_DIR)
    get_target_property(sources ${library} SOURCES)
    set(absolute_sources "")
    foreach(source ${sources})
      if(source MATCHES "^\\$<")
        list(APPEND absolute_sources ${source})
      else()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE absolute)
        list(APPEND absolute_sources ${absolute})
      endif()
    endforeach()
    add_library(${target} STATIC ${absolute_sources})
    target_compile_definitions(${target} PUBLIC ${V_DEFINITION})

    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
                     INTERFACE_COMPILE_DEFINITIONS COMPILE_OPTIONS INTERFACE_COMPILE_OPTIONS
                     CXX_VISIBILITY_PRESET C_VISIBILITY_PRESET)
      get_target_property(value ${library} ${property})
      if(value)
        set_property(TARGET ${target} APPEND PROPERTY ${property} ${value})
      endif()
    endforeach()

    # Link items name the listed libraries either plainly or inside $<LINK_ONLY:...>.
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(items ${library} ${property})
      if(NOT items)
        continue()
      endif()
      set(mapped "")
      foreach(item ${items})
        foreach(listed ${V_LIBRARIES})
          if(item STREQUAL listed)
            set(item ${listed}_${variant})
          elseif(item STREQUAL "$<LINK_ONLY:${listed}>")
            set(item "$<LINK_ONLY:${listed}_${variant}>")
          endif()
        endforeach()
        list(APPEND mapped ${item})
      endforeach()
      set_property(TARGET ${target} APPEND PROPERTY ${property} ${mapped})
    endforeach()

    get_target_property(dependencies ${library} MANUALLY_ADDED_DEPENDENCIES)
    if(dependencies)
      add_dependencies(${target} ${dependencies})
    endif()
  endforeach()
endfunction()
