# Helpers every package uses.
#
#   daze_library(<name> [DEPS <targets>...] [SOURCES <files>...] [UNITY [UNITY_BATCH <n>]])
#     A static library daze_<name> (alias daze::<name>) from every *.cc in the
#     calling directory (or SOURCES), with src/ on the include path. UNITY
#     compiles the sources in groups of 16 (or <n>) files.
#   daze_test(<name> [DEPS <targets>...] [SOURCES <files>...])
#     A GoogleTest binary test_<name> from every *_test.cc in the calling
#     directory, registered with ctest under the label of the package.
#   daze_bench(<name> [DEPS <targets>...] [SOURCES <files>...])
#     A Google Benchmark binary bench_<name>.

# -Wmissing-field-initializers fights designated initializers; GCC 12 reports
# false -Warray-bounds/-Wrestrict hits inside libstdc++ string code at -O2.
set(DAZE_WARNINGS -Wall -Wextra -Wno-missing-field-initializers -Wno-array-bounds -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread)

# One precompiled header for the standard and formatting headers, shared by
# every library and test binary.
add_library(daze_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cc)
target_compile_options(daze_pch PRIVATE ${DAZE_WARNINGS})
target_include_directories(daze_pch PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/gen)
target_link_libraries(daze_pch PUBLIC fmt::fmt Threads::Threads)
target_precompile_headers(daze_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch.h)

function(daze_library name)
  cmake_parse_arguments(A "UNITY;NOPCH" "UNITY_BATCH" "DEPS;SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  add_library(daze_${name} STATIC ${A_SOURCES})
  add_library(daze::${name} ALIAS daze_${name})
  target_compile_options(daze_${name} PRIVATE ${DAZE_WARNINGS})
  target_include_directories(daze_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/gen)
  target_link_libraries(daze_${name} PUBLIC fmt::fmt Threads::Threads ${A_DEPS})
  if(NOT A_NOPCH)
    target_precompile_headers(daze_${name} REUSE_FROM daze_pch)
  endif()
  if(A_UNITY)
    if(NOT A_UNITY_BATCH)
      set(A_UNITY_BATCH 16)
    endif()
    set_target_properties(daze_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${A_UNITY_BATCH})
  endif()
endfunction()

function(daze_test name)
  cmake_parse_arguments(A "NOPCH" "" "DEPS;SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  endif()
  add_executable(test_${name} ${A_SOURCES})
  target_compile_options(test_${name} PRIVATE ${DAZE_WARNINGS})
  target_link_libraries(test_${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT A_NOPCH)
    target_precompile_headers(test_${name} REUSE_FROM daze_pch)
  endif()
  add_test(NAME ${name} COMMAND test_${name})
  # Tests find the checkout's files and the build tree's through these
  # (tests/testlib/testpaths.h), never through a path compiled in: the
  # compiler cache then serves every clone.
  set_tests_properties(${name} PROPERTIES LABELS ${name}
                       ENVIRONMENT "DAZE_SOURCE_DIR=${PROJECT_SOURCE_DIR};DAZE_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

function(daze_bench name)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  add_executable(bench_${name} ${A_SOURCES})
  target_compile_options(bench_${name} PRIVATE ${DAZE_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS} benchmark::benchmark)
endfunction()

# Adds every subdirectory of the calling directory that has a CMakeLists.txt.
function(daze_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

#   daze_embed_text(<out-var> <file> <header> <namespace> <function>)
#     Generates a source in the build tree whose function returns the file's
#     bytes as a std::string_view; <out-var> names the generated source.
function(daze_embed_text out file header ns func)
  get_filename_component(_name ${file} NAME)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(_gen ${PROJECT_BINARY_DIR}/gen/${_rel}/${_name}.cc)
  add_custom_command(
    OUTPUT ${_gen}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/${file} -DOUT=${_gen} -DHEADER=${header}
            -DNS=${ns} -DFUNC=${func} -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${file} ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "embedding ${_rel}/${_name}")
  set(${out} ${_gen} PARENT_SCOPE)
endfunction()

#   daze_use_libphonenumber(<target>)
#     Phone numbers: libphonenumber 8.12 from Debian. Its headers come from
#     libphonenumber-dev unpacked by scripts/setup.d/libphonenumber.sh into
#     .deps/libphonenumber (apt would replace Boost 1.81 to install it); the
#     runtime libphonenumber8 is installed by apt. Sources including its
#     headers skip the precompiled header.
set(DAZE_LIBPHONENUMBER_DIR ${PROJECT_SOURCE_DIR}/.deps/libphonenumber CACHE PATH
    "where scripts/setup.d/libphonenumber.sh unpacks libphonenumber-dev")
function(daze_use_libphonenumber target)
  set(_pn_lib /usr/lib/x86_64-linux-gnu/libphonenumber.so.8)
  if(NOT EXISTS ${DAZE_LIBPHONENUMBER_DIR}/usr/include/phonenumbers/phonenumberutil.h OR NOT EXISTS ${_pn_lib})
    message(FATAL_ERROR "${target}: libphonenumber not found; run scripts/setup.sh")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DAZE_LIBPHONENUMBER_DIR}/.version)
  target_include_directories(${target} SYSTEM PRIVATE ${DAZE_LIBPHONENUMBER_DIR}/usr/include)
  target_link_libraries(${target} PRIVATE ${_pn_lib})
endfunction()
