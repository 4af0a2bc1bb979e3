# Writes OUTPUT, a C++ source defining iot_trace::PageAssets() with the page's
# files as string literals. Run at build time, so an edited file is rebuilt.
# Path, media type (all are UTF-8), file.
set(assets
  "/|text/html|index.html"
  "/style.css|text/css|style.css"
  "/app.js|text/javascript|app.js")
set(source "// Generated from tools/iot-trace/page by embed.cmake.\n#include \"iot-trace/page_assets.h\"\n\nnamespace iot_trace {\n\nstd::span<const PageAsset> PageAssets() {\n  static const PageAsset assets[] = {\n")
foreach(asset ${assets})
  string(REPLACE "|" ";" parts "${asset}")
  list(GET parts 0 path)
  list(GET parts 1 type)
  list(GET parts 2 file)
  file(READ ${PAGE_DIR}/${file} body)
  string(FIND "${body}" ")PAGE\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the literal's delimiter")
  endif()
  string(APPEND source "      {\"${path}\", \"${type}\", R\"PAGE(${body})PAGE\"},\n")
endforeach()
string(APPEND source "  };\n  return assets;\n}\n\n}  // namespace iot_trace\n")
file(WRITE ${OUTPUT} "${source}")
