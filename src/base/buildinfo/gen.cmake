# Run at every build of daze: records the source revision in the stamp's
# source, rewriting it only when its content changes (so nothing recompiles
# or relinks otherwise).
#   cmake -DSRC=<checkout> -DOUT=<stamp.cc> -P gen.cmake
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
set(content "// Generated at build time.\n#include \"base/buildinfo/buildinfo.h\"\n\nnamespace daze::buildinfo {\n\nconst Stamp& RecordedStamp() {\n  static const Stamp stamp{\"${revision}\", \"${modified}\", \"${vcs_time}\"};\n  return stamp;\n}\n\n}  // namespace daze::buildinfo\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
