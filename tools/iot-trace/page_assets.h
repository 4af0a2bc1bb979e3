// The building page's files (tools/iot-trace/page), compiled into the
// program so that serve needs nothing beside it.
#pragma once

#include <span>
#include <string_view>

namespace iot_trace {

struct PageAsset {
  std::string_view path;         // as requested: "/", "/app.js"
  std::string_view contentType;  // UTF-8 text of this media type
  std::string_view body;
};

std::span<const PageAsset> PageAssets();

}  // namespace iot_trace
