# The project's library function and the check that keeps the layers apart.

# qvb_header_dir(NAME DIR OUT): sets OUT to a directory that holds one link, NAME -> DIR, so that
# with OUT on the include path the headers of DIR are "NAME/x.h" and nothing else is reachable.
function(qvb_header_dir name dir out)
  set(include_dir ${PROJECT_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${include_dir})
  file(CREATE_LINK ${dir} ${include_dir}/${name} SYMBOLIC)
  set(${out} ${include_dir} PARENT_SCOPE)
endfunction()

# qvb_add_library(NAME [DEPS lib ...] [LINK target ...]): the library qvb_NAME from the folder's
# *.cpp, linked publicly to the project libraries DEPS (each added before it, so the order of the
# layers is the order of the calls) and privately to the outside targets LINK.
# Users see only its own headers, as "NAME/x.h": its include path is a directory that holds one
# link, NAME -> the folder. A header of a library it does not depend on is not found.
function(qvb_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(qvb_${name} ${sources})

  qvb_header_dir(${name} ${CMAKE_CURRENT_SOURCE_DIR} include_dir)
  target_include_directories(qvb_${name} PUBLIC ${include_dir})

  set(below ${ARG_DEPS})
  foreach(dep ${ARG_DEPS})
    if(NOT TARGET qvb_${dep})
      message(FATAL_ERROR "qvb_${name} depends on qvb_${dep}, which is not added before it")
    endif()
    target_link_libraries(qvb_${name} PUBLIC qvb_${dep})
    get_property(dep_below GLOBAL PROPERTY QVB_BELOW_${dep})
    list(APPEND below ${dep_below})
  endforeach()
  target_link_libraries(qvb_${name} PRIVATE ${ARG_LINK})

  list(REMOVE_DUPLICATES below)
  set_property(GLOBAL PROPERTY QVB_BELOW_${name} ${below})
  set_property(GLOBAL APPEND PROPERTY QVB_LIBRARIES ${name})
endfunction()

# qvb_add_layer_checks(): one test per library, layers.NAME, that compiles an include of a header
# of every other library it does not depend on, with the library's own include path, and passes
# only when each of them fails because the header is not found.
function(qvb_add_layer_checks)
  get_property(libraries GLOBAL PROPERTY QVB_LIBRARIES)
  foreach(name ${libraries})
    get_property(below GLOBAL PROPERTY QVB_BELOW_${name})
    set(headers "")
    foreach(other ${libraries})
      if(NOT other STREQUAL name AND NOT other IN_LIST below)
        file(GLOB other_headers RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${other}/*.h)
        list(SORT other_headers)
        list(GET other_headers 0 header)
        list(APPEND headers ${header})
        # Written here, once per configure, so that test runs at the same time only read it.
        string(MAKE_C_IDENTIFIER ${header} probe)
        file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/layer_checks/${probe}.cpp
             CONTENT "#include \"${header}\"\n")
      endif()
    endforeach()
    if(headers)
      add_test(NAME layers.${name}
               COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER}
                       "-DINCLUDES=$<TARGET_PROPERTY:qvb_${name},INCLUDE_DIRECTORIES>"
                       "-DHEADERS=${headers}" -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                       -DPROBE_DIR=${PROJECT_BINARY_DIR}/layer_checks
                       -P ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake)
    endif()
  endforeach()
endfunction()
