# Writes a C++ source whose one function returns the bytes of a file (as a
# string literal; the work is done by embed_text.py beside this file).
#   cmake -DIN=<file> -DOUT=<file.cc> -DHEADER=<pkg/header.h> -DNS=<namespace> -DFUNC=<name> -P embed_text.cmake
find_program(_embed_python python3 HINTS /usr/bin REQUIRED)
execute_process(COMMAND ${_embed_python} ${CMAKE_CURRENT_LIST_DIR}/embed_text.py ${IN} ${OUT} ${HEADER} ${NS} ${FUNC}
                RESULT_VARIABLE _embed_rc)
if(NOT _embed_rc EQUAL 0)
  message(FATAL_ERROR "embedding ${IN} failed")
endif()
