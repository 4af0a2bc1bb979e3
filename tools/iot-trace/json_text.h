// JSON as serve sends it: one line, whatever bytes came from the bus (those
// that are not UTF-8 are replaced, never refused).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace iot_trace {

inline std::string JsonText(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace iot_trace
