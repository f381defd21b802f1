# Writes OUTPUT, a C++ source that holds the files of the page (FILES, a ;-list, all in the folder
# DIR) as byte arrays, with their paths and types, for web/PageAssets.h.
set(entries "")
set(arrays "")
set(index 0)
foreach(name ${FILES})
  file(READ "${DIR}/${name}" content HEX)
  string(LENGTH "${content}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  else()
    message(FATAL_ERROR "EmbedPage: no type for ${name}")
  endif()
  string(APPEND arrays "const char kFile${index}[] = {${bytes}'\\0'};\n")
  string(APPEND entries "      {\"/${name}\", \"${type}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from web/page/ by web/EmbedPage.cmake; do not edit.
#include \"web/PageAssets.h\"

namespace web {
namespace {
${arrays}}  // namespace

const std::vector<Asset>& PageAssets() {
  static const std::vector<Asset> assets = {
${entries}  };
  return assets;
}

}  // namespace web
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
