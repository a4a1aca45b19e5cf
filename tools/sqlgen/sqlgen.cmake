# daze_sqlgen(<out_var> DIR <gen dir> NAMESPACE <ns> INCLUDE <prefix> FILES <sql files>...)
#   Runs the statement generator over the files and sets <out_var> to the
#   generated .cc files (the headers lie next to them in DIR).
# Python3_EXECUTABLE: found once by the top CMakeLists.txt.
set(DAZE_SQLGEN ${CMAKE_CURRENT_LIST_DIR}/sqlgen.py)

function(daze_sqlgen out_var)
  cmake_parse_arguments(A "" "DIR;NAMESPACE;INCLUDE" "FILES" ${ARGN})
  set(outs ${A_DIR}/queries.h ${A_DIR}/scan.h ${A_DIR}/catalog.h)
  set(srcs ${A_DIR}/frame.cc ${A_DIR}/models.cc ${A_DIR}/catalog.cc)
  foreach(f ${A_FILES})
    get_filename_component(stem ${f} NAME_WE)
    list(APPEND srcs ${A_DIR}/q_${stem}.cc)
  endforeach()
  add_custom_command(
    OUTPUT ${outs} ${srcs}
    COMMAND ${Python3_EXECUTABLE} ${DAZE_SQLGEN} --out ${A_DIR} --namespace ${A_NAMESPACE} --include ${A_INCLUDE} ${A_FILES}
    DEPENDS ${DAZE_SQLGEN} ${A_FILES}
    COMMENT "Generating ${A_NAMESPACE} from statement files"
    VERBATIM)
  set(${out_var} ${srcs} PARENT_SCOPE)
endfunction()
