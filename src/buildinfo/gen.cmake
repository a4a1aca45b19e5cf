# Run at every build: records the source revision in a header, rewriting it
# only when its content changes (so nothing recompiles otherwise).
set(revision "")
set(modified "false")
set(vcs_time "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SRC}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD WORKING_DIRECTORY ${SRC}
                  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    set(revision "")
  else()
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no WORKING_DIRECTORY ${SRC}
                    OUTPUT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT status STREQUAL "")
      set(modified "true")
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} -c log.showSignature=false log -1 --format=%cd --date=format-local:%Y-%m-%dT%H:%M:%SZ
                    WORKING_DIRECTORY ${SRC} OUTPUT_VARIABLE vcs_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
set(content "// Generated at build time.\n#pragma once\nnamespace daze::buildinfo::gen {\ninline constexpr const char* kRevision = \"${revision}\";\ninline constexpr const char* kModified = \"${modified}\";\ninline constexpr const char* kTime = \"${vcs_time}\";\ninline constexpr const char* kToolchain = \"${TOOLCHAIN}\";\n}\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
