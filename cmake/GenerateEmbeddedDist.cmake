# Writes a C++ source that holds every file under DIST_DIR as a byte array,
# listed by tamrix::web::embeddedDistFiles(). Run as:
#   cmake -DDIST_DIR=<dir> -DOUTPUT=<file.cpp> -P GenerateEmbeddedDist.cmake
if(NOT DIST_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DDIST_DIR=<dir> -DOUTPUT=<file.cpp> -P GenerateEmbeddedDist.cmake")
endif()
if(NOT EXISTS ${DIST_DIR}/index.html)
  message(FATAL_ERROR "the UI build left no index.html in ${DIST_DIR}")
endif()

file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE ${DIST_DIR} ${DIST_DIR}/*)
list(SORT _files)

set(_arrays "")
set(_table "")
set(_i 0)
foreach(_name IN LISTS _files)
  file(READ ${DIST_DIR}/${_name} _hex HEX)
  string(LENGTH "${_hex}" _len)
  math(EXPR _size "${_len} / 2")
  if(_size EQUAL 0)
    set(_bytes "0")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  endif()
  string(APPEND _arrays "// ${_name}\nconst unsigned char file${_i}[] = {\n${_bytes}\n};\n")
  string(APPEND _table "    {\"${_name}\", file${_i}, ${_size}},\n")
  math(EXPR _i "${_i} + 1")
endforeach()

set(_content "// Generated from the UI build output; do not edit.
#include \"web/embedded_dist.hpp\"

namespace tamrix::web {
namespace {

${_arrays}
const EmbeddedFile files[] = {
${_table}};

}  // namespace

std::span<const EmbeddedFile> embeddedDistFiles() { return files; }

}  // namespace tamrix::web
")
# Rewrite only on change, so an unchanged UI does not recompile.
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${_content}" @ONLY)
