# Writes a C++ source whose one function returns the bytes of a file.
#   cmake -DIN=<file> -DOUT=<file.cc> -DHEADER=<pkg/header.h> -DNS=<namespace> -DFUNC=<name> -P embed_text.cmake
# The source names the file without its folder: an absolute path would make the
# source differ between checkouts, and the compiler cache miss.
get_filename_component(_in_name ${IN} NAME)
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}.tmp "// Generated from ${_in_name}; do not edit.\n#include \"${HEADER}\"\n\nnamespace ${NS} {\nnamespace {\nconst unsigned char kBytes[] = {${bytes}0};\n}  // namespace\n\nstd::string_view ${FUNC}() { return std::string_view(reinterpret_cast<const char*>(kBytes), ${size}); }\n\n}  // namespace ${NS}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
file(REMOVE ${OUT}.tmp)
