# daze_apigen(<out_var> DIR <gen dir> NAMESPACE <ns> FILES <fragments>...)
#   Runs the contract generator over the fragments (the frame first) and sets
#   <out_var> to the generated .cc file; DIR/openapi.json holds the document
#   in canonical form.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(DAZE_APIGEN ${CMAKE_CURRENT_LIST_DIR}/apigen.py)

function(daze_apigen out_var)
  cmake_parse_arguments(A "" "DIR;NAMESPACE" "FILES" ${ARGN})
  add_custom_command(
    OUTPUT ${A_DIR}/openapi.json ${A_DIR}/contract.cc
    COMMAND ${Python3_EXECUTABLE} ${DAZE_APIGEN} --out ${A_DIR} --namespace ${A_NAMESPACE} ${A_FILES}
    DEPENDS ${DAZE_APIGEN} ${A_FILES}
    COMMENT "Generating the API contract ${A_NAMESPACE}"
    VERBATIM)
  set(${out_var} ${A_DIR}/contract.cc PARENT_SCOPE)
endfunction()
