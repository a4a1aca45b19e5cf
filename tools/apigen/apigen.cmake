# daze_apigen(<out_var> DIR <gen dir> NAMESPACE <ns> [HEADER <include path>] FILES <fragments>...)
#   Runs the contract generator over the fragments (the frame first) and sets
#   <out_var> to the generated .cc files; DIR/openapi.json holds the document
#   in canonical form. With HEADER (the include path of DIR/api.h, as
#   "api/apigen/api.h") the C++ of the contract is generated too: the umbrella
#   header, shared.h, servers.h, routes.cc and per fragment parts/<fragment>.h
#   and part_<fragment>.cc.
# Python3_EXECUTABLE: found once by the top CMakeLists.txt.
set(DAZE_APIGEN ${CMAKE_CURRENT_LIST_DIR}/apigen.py)
set(DAZE_APIGEN_EMIT ${CMAKE_CURRENT_LIST_DIR}/emit.py)

function(daze_apigen out_var)
  cmake_parse_arguments(A "" "DIR;NAMESPACE;HEADER" "FILES" ${ARGN})
  set(outputs ${A_DIR}/openapi.json ${A_DIR}/contract.cc)
  set(sources ${A_DIR}/contract.cc)
  set(header_arg)
  if(A_HEADER)
    set(header_arg --header ${A_HEADER})
    list(APPEND outputs ${A_DIR}/api.h ${A_DIR}/shared.h ${A_DIR}/servers.h ${A_DIR}/routes.cc)
    list(APPEND sources ${A_DIR}/routes.cc)
    foreach(f ${A_FILES})
      get_filename_component(stem ${f} NAME_WE)
      string(REGEX REPLACE "[^A-Za-z0-9_]" "_" stem "${stem}")
      list(APPEND outputs ${A_DIR}/parts/${stem}.h ${A_DIR}/part_${stem}.cc)
      list(APPEND sources ${A_DIR}/part_${stem}.cc)
    endforeach()
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${DAZE_APIGEN} --out ${A_DIR} --namespace ${A_NAMESPACE} ${header_arg} ${A_FILES}
    DEPENDS ${DAZE_APIGEN} ${DAZE_APIGEN_EMIT} ${A_FILES}
    COMMENT "Generating the API contract ${A_NAMESPACE}"
    VERBATIM)
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()
