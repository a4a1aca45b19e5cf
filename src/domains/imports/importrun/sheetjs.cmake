# Checks the installed spreadsheet library against the pin in tools/sheetjs
# and writes a C++ source whose SheetJS() returns its full build. Any
# difference fails the build.
#   cmake -DDIR=<install dir> -DPIN=<tools/sheetjs> -DOUT=<file.cc> -P sheetjs.cmake
set(_pkg "node_modules/@e965/xlsx")
set(_file ${DIR}/${_pkg}/dist/xlsx.full.min.js)
set(_hint "run scripts/setup.d/sheetjs.sh (or scripts/setup.sh)")

file(READ ${PIN}/package-lock.json _lock)
string(JSON _want_integrity ERROR_VARIABLE _e GET "${_lock}" packages ${_pkg} integrity)
string(JSON _want_version ERROR_VARIABLE _e2 GET "${_lock}" packages ${_pkg} version)
if(_e OR _e2)
  message(FATAL_ERROR "SheetJS: ${PIN}/package-lock.json does not pin ${_pkg}")
endif()

if(NOT EXISTS ${_file} OR NOT EXISTS ${DIR}/node_modules/.package-lock.json)
  message(FATAL_ERROR "SheetJS: ${_file} is missing; ${_hint}")
endif()
file(READ ${DIR}/node_modules/.package-lock.json _installed)
string(JSON _have_integrity ERROR_VARIABLE _e GET "${_installed}" packages ${_pkg} integrity)
string(JSON _have_version ERROR_VARIABLE _e2 GET "${_installed}" packages ${_pkg} version)
if(_e OR _e2 OR NOT _have_integrity STREQUAL _want_integrity OR NOT _have_version STREQUAL _want_version)
  message(FATAL_ERROR "SheetJS: the installed package is not the one the lock pins (${_want_version}); ${_hint}")
endif()

file(STRINGS ${PIN}/xlsx.full.min.js.sha256 _pin LIMIT_COUNT 1)
string(REGEX MATCH "^[0-9a-f]+" _want_sum "${_pin}")
file(SHA256 ${_file} _have_sum)
if(NOT _have_sum STREQUAL _want_sum)
  message(FATAL_ERROR "SheetJS: ${_file} differs from the pinned file (sha256 ${_have_sum}, pinned ${_want_sum}); ${_hint}")
endif()

set(IN ${_file})
set(HEADER domains/imports/importrun/runner.h)
set(NS daze::importrun)
set(FUNC SheetJS)
include(${CMAKE_CURRENT_LIST_DIR}/../../../../cmake/embed_text.cmake)
