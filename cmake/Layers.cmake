if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
endif()
# The source folders from the bottom up, read from cmake/layers.txt (one a
# line, # starts a comment) into VANTLE_LAYERS.
get_filename_component(vantle_layers_file ${CMAKE_CURRENT_LIST_DIR}/layers.txt ABSOLUTE)
get_filename_component(vantle_source_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(STRINGS ${vantle_layers_file} VANTLE_LAYERS REGEX "^[^#]")
list(TRANSFORM VANTLE_LAYERS STRIP)
list(FILTER VANTLE_LAYERS EXCLUDE REGEX "^$")
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY ${vantle_source_root} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${vantle_layers_file})
endif()

# vantle_refuse_project_headers(<what> <header>...): a precompiled header is a
# forced include of every file of a target, the lowest folder's too, with no
# include line to judge: a project header there would reach each folder past
# the layers. Only headers from outside the tree (spelled <...>) go in.
function(vantle_refuse_project_headers what)
  foreach(header ${ARGN})
    string(REGEX REPLACE "^[<\"]([^/>\"]*).*" "\\1" first "${header}")
    if(NOT header MATCHES "^<" OR first IN_LIST VANTLE_LAYERS
       OR EXISTS ${vantle_source_root}/src/${first})
      message(FATAL_ERROR "${what}: ${header} is a project header; only headers from outside "
                          "the tree are precompiled (see cmake/Layers.cmake)")
    endif()
  endforeach()
endfunction()

# cmake -DPROBE_HEADERS=<list> -P cmake/Layers.cmake: judges a list as above.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vantle_refuse_project_headers(PROBE_HEADERS ${PROBE_HEADERS})
  message(STATUS "PROBE_HEADERS: no project header")
endif()
