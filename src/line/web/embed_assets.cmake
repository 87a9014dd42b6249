# Turns the page's files into one C++ source: cmake -DOUTPUT=file.cpp -DASSETS="a|b" -P ...
# Each file becomes a byte array; its content type follows from its extension.
string(REPLACE "|" ";" ASSETS "${ASSETS}")
set(body "")
set(table "")
set(index 0)
foreach(asset ${ASSETS})
    get_filename_component(name ${asset} NAME)
    get_filename_component(ext ${asset} LAST_EXT)
    if(ext STREQUAL ".html")
        set(type "text/html; charset=utf-8")
    elseif(ext STREQUAL ".js")
        set(type "text/javascript; charset=utf-8")
    elseif(ext STREQUAL ".css")
        set(type "text/css; charset=utf-8")
    elseif(ext STREQUAL ".svg")
        set(type "image/svg+xml")
    else()
        message(FATAL_ERROR "no content type for ${asset}")
    endif()
    file(READ ${asset} hex HEX)
    file(SIZE ${asset} size)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND body "const char asset_${index}[] = {${bytes} 0};\n")
    string(APPEND table "    {\"/${name}\", \"${type}\", {asset_${index}, ${size}}},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from src/line/web/assets by embed_assets.cmake.
#include <span>

#include \"line/web/http/web_assets.hpp\"

namespace qn708::line::web {
namespace {
${body}const WebAsset assets[] = {
${table}};
}  // namespace

std::span<const WebAsset> embedded_web_assets() { return assets; }

}  // namespace qn708::line::web
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
