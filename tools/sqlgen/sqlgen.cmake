# daze_sqlgen(<out_var> DIR <gen dir> NAMESPACE <ns> INCLUDE <prefix> FILES <sql files>...
#             [IMPORTS <ns>,<prefix>,<sql file>...])
#   Runs the statement generator over the files and sets <out_var> to the
#   generated .cc files (the headers lie next to them in DIR). An import makes
#   another package's row models available to these statements.
# Python3_EXECUTABLE: found once by the top CMakeLists.txt.
set(DAZE_SQLGEN ${CMAKE_CURRENT_LIST_DIR}/sqlgen.py)

function(daze_sqlgen out_var)
  cmake_parse_arguments(A "" "DIR;NAMESPACE;INCLUDE" "FILES;IMPORTS" ${ARGN})
  set(outs ${A_DIR}/queries.h ${A_DIR}/scan.h ${A_DIR}/catalog.h)
  set(srcs ${A_DIR}/queries.cc ${A_DIR}/models.cc ${A_DIR}/catalog.cc)
  foreach(f ${A_FILES})
    get_filename_component(stem ${f} NAME_WE)
    list(APPEND srcs ${A_DIR}/q_${stem}.cc)
  endforeach()
  set(import_args "")
  set(import_files "")
  foreach(i ${A_IMPORTS})
    list(APPEND import_args --import ${i})
    string(REGEX REPLACE "^[^,]*,[^,]*," "" f "${i}")
    list(APPEND import_files ${f})
  endforeach()
  add_custom_command(
    OUTPUT ${outs} ${srcs}
    COMMAND ${Python3_EXECUTABLE} ${DAZE_SQLGEN} --out ${A_DIR} --namespace ${A_NAMESPACE} --include ${A_INCLUDE}
            ${import_args} ${A_FILES}
    DEPENDS ${DAZE_SQLGEN} ${A_FILES} ${import_files}
    COMMENT "Generating ${A_NAMESPACE} from statement files"
    VERBATIM)
  set(${out_var} ${srcs} PARENT_SCOPE)
endfunction()

# The statement files of a package: the sql/ folder of the package at <path>
# (relative to src/).
function(_daze_sql_files out path)
  set(dir ${PROJECT_SOURCE_DIR}/src/${path}/sql)
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*.sql)
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The namespace and header prefix of the statements of the package at <path>.
function(_daze_sql_names ns_var include_var path)
  get_filename_component(lib ${path} NAME)
  set(${ns_var} daze::${lib}::sql PARENT_SCOPE)
  set(${include_var} ${path}/sql PARENT_SCOPE)
endfunction()

#   daze_sql(<name> [USES <path>...])
#     The package <name> (already made by daze_library in this directory)
#     owns the statements in its sql/ folder: they become the class
#     daze::<name>::sql::Queries (header "<path>/sql/queries.h", generated into
#     the build tree) and part of the package. USES names the packages (by
#     their path under src/, or `db`) whose row models these statements
#     return; the package must depend on them. Every such package's catalog
#     joins the describe check.
function(daze_sql name)
  cmake_parse_arguments(A "" "" "USES" ${ARGN})
  file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  _daze_sql_files(files ${path})
  _daze_sql_names(ns include ${path})
  set(imports "")
  foreach(u ${A_USES})
    _daze_sql_files(theirs ${u})
    _daze_sql_names(their_ns their_include ${u})
    foreach(f ${theirs})
      list(APPEND imports "${their_ns},${their_include},${f}")
    endforeach()
  endforeach()
  daze_sqlgen(srcs DIR ${PROJECT_BINARY_DIR}/gen/${include} NAMESPACE ${ns} INCLUDE ${include}
              FILES ${files} IMPORTS ${imports})
  target_sources(daze_${name} PRIVATE ${srcs})
  # The generated statements run on the query layer.
  target_link_libraries(daze_${name} PUBLIC daze::dbx)
  set_property(GLOBAL APPEND PROPERTY DAZE_SQL_PACKAGES "${name};${ns};${include}")
endfunction()
