# Helpers every package uses.
#
#   daze_library(<name> [DEPS <targets>...] [SOURCES <files>...] [UNITY_BATCH <n>] [NOUNITY] [NOPCH])
#     A package from every *.cc in the calling directory (or SOURCES), with
#     src/ on the include path: the object library daze_<name> (which the
#     package's own CMakeLists.txt may give more sources, options and links)
#     and its static library daze_<name>_archive (alias daze::<name>, file
#     libdaze_<name>.a), which tests, benchmarks and tools link.
#   daze_link_objects(<executable>)
#     Links the executable with the object files of every package it needs
#     instead of their static libraries: building it then makes no archive.
#   daze_test(<name> [DEPS <targets>...] [SOURCES <files>...] [UNITY_BATCH <n>] [NOUNITY] [NOPCH])
#     A GoogleTest binary test_<name> from every *_test.cc in the calling
#     directory, registered with ctest under the label of the package.
#   daze_bench(<name> [DEPS <targets>...] [SOURCES <files>...] [UNITY_BATCH <n>] [NOUNITY] [NOPCH]
#              [SMOKE_ARGS <args>...] [SMOKE_ENV <VAR=value>...] [SMOKE_SCRIPT <file>] [PLAIN]
#              [SMOKE_TIMEOUT <seconds>] [NOSMOKE <why>])
#     A Google Benchmark binary bench_<name>, and its smoke run: the ctest
#     test bench_<name> (label "bench-smoke") runs it once with its smallest
#     setting (DAZE_BENCH_SMOKE=1, which the benchmarks read to shrink their
#     data and rounds, every benchmark run once, SMOKE_ENV and SMOKE_ARGS
#     added) in the test command's environment; a benchmark that ends with
#     an error fails it. PLAIN: a binary with a main of its own gets only
#     SMOKE_ARGS; SMOKE_SCRIPT: bash runs the file with the binary's path
#     instead. NOSMOKE says why a binary has no smoke run. The smoke run
#     checks that the benchmark works, never how fast: it fails once it has
#     run SMOKE_TIMEOUT seconds (600 unless given, some ten times the
#     slowest run on a loaded machine), so one that hangs fails while no
#     load of the machine reaches the limit.
#
# Build cost: every target compiles its sources in unity batches (see
# daze_unity below: DAZE_LIBRARY_BATCH files per batch for libraries,
# DAZE_TEST_BATCH for test and benchmark binaries, or UNITY_BATCH) and uses the
# precompiled header of its layer: the standard library, fmt and core for
# libraries; that and GoogleTest for tests; that and Google Benchmark for
# benchmarks. Sources of one batch share one translation unit, so names at
# namespace scope (anonymous namespaces and statics included) must be unique
# within the package. Batches follow the sorted file list, so a new or moved
# file can bring two files together: configuring a build tree with
# -DDAZE_LIBRARY_BATCH=1000 -DDAZE_TEST_BATCH=1000 puts every package in one
# batch and shows every clash at once; -DDAZE_UNITY=OFF compiles file by file.

# -Wmissing-field-initializers fights designated initializers; GCC 12 reports
# false -Warray-bounds/-Wrestrict hits inside libstdc++ string code at -O2.
set(DAZE_WARNINGS -Wall -Wextra -Wno-missing-field-initializers -Wno-array-bounds -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread)
# The test command builds with warnings as errors (scripts/test.sh turns this
# on), so that a build prints none: every target of the project compiles with
# DAZE_WARNINGS, generated sources included; third-party headers are system
# headers, whose warnings the compiler keeps to itself.
option(DAZE_WERROR "treat warnings in the project's own sources as errors" OFF)
if(DAZE_WERROR)
  list(APPEND DAZE_WARNINGS -Werror)
endif()

# Files per unity batch. A batch recompiles whole when one of its files
# changes, so libraries (where the operations live) keep batches small enough
# for a quick rebuild; test binaries take more. On a machine of four cores or
# fewer (a CI runner, which builds from scratch) the batches are four times as
# large: the headers outside the precompiled one are read and their templates
# instantiated less often (from scratch, 24 and 32 sources a batch cost 59 CPU
# seconds less than 12 and 16: the libraries 1274 instead of 1317, the API
# test 121 instead of 132, the largest packages' batches 3 to 28% less), and
# the few compilers that run at once have the memory for the larger
# translation units (up to some 1.4 GB, the API test's largest batch; the 17
# at once of a large machine would not).
execute_process(COMMAND nproc OUTPUT_VARIABLE _daze_cores OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(_daze_cores MATCHES "^[0-9]+$" AND _daze_cores LESS_EQUAL 4)
  set(_daze_batch_scale 4)
else()
  set(_daze_batch_scale 1)
endif()
math(EXPR _daze_library_batch "6 * ${_daze_batch_scale}")
math(EXPR _daze_test_batch "8 * ${_daze_batch_scale}")
set(DAZE_LIBRARY_BATCH ${_daze_library_batch} CACHE STRING "sources per unity batch in a library")
set(DAZE_TEST_BATCH ${_daze_test_batch} CACHE STRING "sources per unity batch in a test or benchmark binary")
# Test code is compiled once per clean build and run a few times, and nearly
# all of a test's time is spent in the packages it calls (which keep the
# build type's -O2) and in PostgreSQL: its own sources build unoptimised and
# without debug information, some 28% less compile time than at -O1 (the
# largest batches of the API and other tests: 123 CPU seconds instead of
# 171). A test must not do bulk work in its own code a byte at a time (the
# C library's and libstdc++'s compiled routines stay fast). A failure still
# names the file and line (the assertion's own text); the sanitizer builds
# keep -O1 with line tables, so that their reports name the test's lines.
if(DAZE_SANITIZE OR DAZE_TSAN)
  set(_daze_test_opt -O1)
else()
  set(_daze_test_opt -O0 -g0)
endif()
set(DAZE_TEST_OPT "${_daze_test_opt}" CACHE STRING "optimisation of test sources (their packages keep the build type's)")
option(DAZE_UNITY "compile sources in unity batches" ON)

# One precompiled header per layer, built once by an anchor target and reused
# by every target of the layer (their flags match where it matters).
function(daze_pch_anchor anchor header)
  if(TARGET ${anchor})
    return()
  endif()
  add_library(${anchor} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cc)
  target_compile_options(${anchor} PRIVATE ${DAZE_WARNINGS})
  target_include_directories(${anchor} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/gen)
  target_link_libraries(${anchor} PUBLIC fmt::fmt Threads::Threads ${ARGN})
  target_precompile_headers(${anchor} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/${header})
endfunction()
daze_pch_anchor(daze_pch pch.h)

#   daze_unity(<target> <batch>)
#     Compiles the target's C++ sources in batches of <batch> files: one
#     generated source per batch includes its files by a path relative to
#     itself, so the compile lines and sources stay free of the checkout's
#     absolute path and the compiler cache serves any clone. Runs when the
#     calling directory is done, so that sources given their own properties
#     there (options, definitions, no precompiled header) are seen: those
#     compile alone.
function(daze_unity target batch)
  if(NOT DAZE_UNITY OR batch LESS 2)
    return()
  endif()
  # A deferred call reads its arguments when it runs: bake them in now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _daze_unity_apply [[${target}]] [[${batch}]])")
endfunction()

function(_daze_unity_apply target batch)
  get_target_property(srcs ${target} SOURCES)
  set(pool "")
  foreach(s ${srcs})
    if(NOT s MATCHES "\\.(cc|cpp|cxx)$")
      continue()
    endif()
    set(own FALSE)
    foreach(prop SKIP_PRECOMPILE_HEADERS SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES HEADER_FILE_ONLY)
      get_source_file_property(v ${s} ${prop})
      if(v)
        set(own TRUE)
      endif()
    endforeach()
    if(NOT own)
      if(NOT IS_ABSOLUTE ${s})
        set(s ${CMAKE_CURRENT_SOURCE_DIR}/${s})
      endif()
      list(APPEND pool ${s})
    endif()
  endforeach()
  # Generated sources (statements of a package) batch apart from the
  # written ones: names at namespace scope of one never meet the other's.
  set(written "")
  set(generated "")
  foreach(s ${pool})
    if(s MATCHES "^${PROJECT_BINARY_DIR}/gen/")
      list(APPEND generated ${s})
    else()
      list(APPEND written ${s})
    endif()
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/unity)
  set(unity_sources "")
  set(batched "")
  set(first 1)
  foreach(group written generated)
    list(LENGTH ${group} n)
    if(n LESS 2)
      continue()
    endif()
    list(APPEND batched ${${group}})
    # Batches of near-equal size, none above <batch>.
    math(EXPR nbatches "(${n} + ${batch} - 1) / ${batch}")
    set(i 0)
    foreach(b RANGE 1 ${nbatches})
      math(EXPR end "(${n} * ${b}) / ${nbatches}")
      math(EXPR number "${first} + ${b} - 1")
      set(content "// Generated: unity batch ${number} of ${target}.\n")
      while(i LESS end)
        list(GET ${group} ${i} s)
        file(RELATIVE_PATH rel ${dir} ${s})
        string(APPEND content "#include \"${rel}\"\n")
        math(EXPR i "${i} + 1")
      endwhile()
      set(out ${dir}/${target}_${number}.cc)
      file(CONFIGURE OUTPUT ${out} CONTENT "${content}")
      list(APPEND unity_sources ${out})
    endforeach()
    math(EXPR first "${first} + ${nbatches}")
  endforeach()
  if(NOT batched)
    return()
  endif()
  set(pool ${batched})
  set_source_files_properties(${pool} PROPERTIES HEADER_FILE_ONLY ON)
  # A type of an anonymous namespace used in a class of another file of the
  # batch is fine here: each batch is its own translation unit.
  set_source_files_properties(${unity_sources} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  target_sources(${target} PRIVATE ${unity_sources})
endfunction()

# The build-cost defaults of a target made by the functions below (whose
# NOPCH, NOUNITY and UNITY_BATCH arguments it reads): the precompiled header
# of its layer and unity batches.
macro(_daze_cost_defaults target anchor default_batch)
  if(NOT A_NOPCH)
    # The header's own needs, for a target that has no package among its deps.
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/gen)
    target_link_libraries(${target} PRIVATE fmt::fmt Threads::Threads)
    target_precompile_headers(${target} REUSE_FROM ${anchor})
  endif()
  if(NOT A_UNITY_BATCH)
    set(A_UNITY_BATCH ${default_batch})
  endif()
  if(NOT A_NOUNITY)
    daze_unity(${target} ${A_UNITY_BATCH})
  endif()
endmacro()

#   daze_program_cost(<target>)
#     The libraries' build-cost defaults (precompiled header, unity batches of
#     DAZE_LIBRARY_BATCH files) for a program made with add_executable.
function(daze_program_cost target)
  _daze_cost_defaults(${target} daze_pch ${DAZE_LIBRARY_BATCH})
endfunction()

# A package dependency as a link item: the other package's object library
# where the target being built is a package itself (it only compiles) or
# links objects (daze_link_objects), its static library everywhere else.
function(_daze_dep_item out dep)
  if(dep MATCHES "^daze::([A-Za-z0-9_]+)$")
    set(o daze_${CMAKE_MATCH_1})
    set(want_objects "$<OR:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,OBJECT_LIBRARY>,$<BOOL:$<TARGET_PROPERTY:DAZE_LINK_OBJECTS>>>")
    set(dep "$<IF:${want_objects},${o},${o}_archive>")
  endif()
  set(${out} "${dep}" PARENT_SCOPE)
endfunction()

function(daze_library name)
  cmake_parse_arguments(A "UNITY;NOUNITY;NOPCH" "UNITY_BATCH" "DEPS;SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  add_library(daze_${name} OBJECT ${A_SOURCES})
  target_compile_options(daze_${name} PRIVATE ${DAZE_WARNINGS})
  target_include_directories(daze_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/gen)
  set(deps "")
  foreach(dep ${A_DEPS})
    _daze_dep_item(item ${dep})
    list(APPEND deps "${item}")
  endforeach()
  target_link_libraries(daze_${name} PUBLIC fmt::fmt Threads::Threads ${deps})
  _daze_cost_defaults(daze_${name} daze_pch ${DAZE_LIBRARY_BATCH})
  # The archive: the object files and, through the object library, its
  # usage requirements and dependencies.
  add_library(daze_${name}_archive STATIC)
  set_target_properties(daze_${name}_archive PROPERTIES OUTPUT_NAME daze_${name})
  target_link_libraries(daze_${name}_archive PUBLIC daze_${name})
  add_library(daze::${name} ALIAS daze_${name}_archive)
endfunction()

# The packages a target's link items name, with those they need in turn.
function(_daze_package_closure out)
  set(todo ${ARGN})
  set(seen "")
  while(todo)
    list(POP_FRONT todo item)
    string(REGEX MATCHALL "daze::[A-Za-z0-9_]+|daze_[A-Za-z0-9_]+_archive|daze_[A-Za-z0-9_]+" refs "${item}")
    foreach(ref ${refs})
      string(REGEX REPLACE "^daze::" "daze_" pkg "${ref}")
      string(REGEX REPLACE "_archive$" "" pkg "${pkg}")
      if(pkg IN_LIST seen OR NOT TARGET ${pkg} OR NOT TARGET ${pkg}_archive)
        continue()
      endif()
      list(APPEND seen ${pkg})
      get_target_property(more ${pkg} INTERFACE_LINK_LIBRARIES)
      if(more)
        list(APPEND todo ${more})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Call once every package is defined (the end of the top CMakeLists.txt).
function(daze_link_objects target)
  get_target_property(items ${target} LINK_LIBRARIES)
  _daze_package_closure(packages ${items})
  set(rewritten "")
  foreach(item ${items})
    _daze_dep_item(item ${item})
    list(APPEND rewritten "${item}")
  endforeach()
  # Object libraries linked directly: their object files go into the link.
  set_target_properties(${target} PROPERTIES DAZE_LINK_OBJECTS ON LINK_LIBRARIES "${rewritten};${packages}")
endfunction()

# The measured seconds of the long tests (tests/costs.txt, "name seconds" a
# line) become their ctest COST: ctest -j starts the longest first, so that
# none of them starts last and runs on alone while the other cores wait. A
# build tree that has run its tests once orders them by its own measures
# (Testing/Temporary/CTestCostData.txt) instead; a fresh clone, as CI builds
# it, has only these. tools/buildcost/test_costs.py writes the file from such
# a run.
file(STRINGS ${PROJECT_SOURCE_DIR}/tests/costs.txt _daze_cost_lines REGEX "^[A-Za-z0-9_]+ [0-9.]+$")
foreach(_line ${_daze_cost_lines})
  string(REPLACE " " ";" _pair "${_line}")
  list(GET _pair 0 _test)
  list(GET _pair 1 _seconds)
  set(DAZE_TEST_COST_${_test} ${_seconds})
endforeach()
function(_daze_test_cost test)
  if(DEFINED DAZE_TEST_COST_${test})
    set_tests_properties(${test} PROPERTIES COST ${DAZE_TEST_COST_${test}})
  endif()
endfunction()

# SHARDS n registers a long binary as n tests (name_1 ... name_n), each running
# every n-th of its test cases, so that no one of them nears ctest's limit on
# a loaded machine; they share the label `name`.
function(daze_test name)
  cmake_parse_arguments(A "NOUNITY;NOPCH" "UNITY_BATCH;SHARDS" "DEPS;SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  endif()
  add_executable(test_${name} ${A_SOURCES})
  target_compile_options(test_${name} PRIVATE ${DAZE_WARNINGS} ${DAZE_TEST_OPT})
  target_link_libraries(test_${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT TARGET daze_pch_test)
    daze_pch_anchor(daze_pch_test pch_test.h GTest::gtest GTest::gmock)
    # The header must be built with the flags of the sources that reuse it.
    target_compile_options(daze_pch_test PRIVATE ${DAZE_TEST_OPT})
  endif()
  _daze_cost_defaults(test_${name} daze_pch_test ${DAZE_TEST_BATCH})
  # Tests find the checkout's files and the build tree's through these
  # (tests/testlib/testpaths.h), never through a path compiled in: the
  # compiler cache then serves every clone. Every binary runs its tests in a
  # shuffled order (no test may lean on one that ran before it): with the
  # seed of GTEST_RANDOM_SEED when the caller sets it (scripts/test.sh does),
  # else one gtest draws and prints.
  set(env "DAZE_SOURCE_DIR=${PROJECT_SOURCE_DIR};DAZE_BINARY_DIR=${PROJECT_BINARY_DIR};GTEST_SHUFFLE=1")
  if(NOT A_SHARDS)
    add_test(NAME ${name} COMMAND test_${name})
    set_tests_properties(${name} PROPERTIES LABELS ${name} ENVIRONMENT "${env}")
    _daze_test_cost(${name})
    return()
  endif()
  foreach(n RANGE 1 ${A_SHARDS})
    math(EXPR index "${n} - 1")
    add_test(NAME ${name}_${n} COMMAND test_${name})
    set_tests_properties(${name}_${n} PROPERTIES LABELS ${name}
                         ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${index}")
    _daze_test_cost(${name}_${n})
  endforeach()
endfunction()

function(daze_bench name)
  cmake_parse_arguments(A "NOUNITY;NOPCH;PLAIN" "UNITY_BATCH;NOSMOKE;SMOKE_SCRIPT;SMOKE_TIMEOUT" "DEPS;SOURCES;SMOKE_ARGS;SMOKE_ENV" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  add_executable(bench_${name} ${A_SOURCES})
  target_compile_options(bench_${name} PRIVATE ${DAZE_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  # The shared helpers by their folder, as tests name testlib's: "benchlib/stats.h".
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  daze_pch_anchor(daze_pch_bench pch_bench.h benchmark::benchmark)
  _daze_cost_defaults(bench_${name} daze_pch_bench ${DAZE_TEST_BATCH})
  if(A_NOSMOKE)
    return()
  endif()
  # One pass over every benchmark: no minimum time, no repetitions; a
  # benchmark that gives up with an error prints "ERROR OCCURRED" (and its
  # binary still ends with status 0).
  if(A_SMOKE_SCRIPT)
    add_test(NAME bench_${name} COMMAND bash ${A_SMOKE_SCRIPT} $<TARGET_FILE:bench_${name}>)
  elseif(A_PLAIN)
    add_test(NAME bench_${name} COMMAND bench_${name} ${A_SMOKE_ARGS})
  else()
    add_test(NAME bench_${name} COMMAND bench_${name} --benchmark_min_time=0 --benchmark_repetitions=1 ${A_SMOKE_ARGS})
  endif()
  if(NOT A_SMOKE_TIMEOUT)
    set(A_SMOKE_TIMEOUT 600)
  endif()
  set_tests_properties(bench_${name} PROPERTIES LABELS bench-smoke TIMEOUT ${A_SMOKE_TIMEOUT}
                       ENVIRONMENT "DAZE_BENCH_SMOKE=1;DAZE_SOURCE_DIR=${PROJECT_SOURCE_DIR};DAZE_BINARY_DIR=${PROJECT_BINARY_DIR};${A_SMOKE_ENV}"
                       FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
  _daze_test_cost(bench_${name})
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
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${file} ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake ${PROJECT_SOURCE_DIR}/cmake/embed_text.py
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
