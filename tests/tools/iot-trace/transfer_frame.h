// A transfer message as the adapter or a gateway puts it on the broker.
#pragma once

#include <fmt/format.h>

#include <string>

namespace iot_trace {

// The token is one no output may show.
constexpr const char* kFrameToken = "0123456789abcdef";

inline std::string Frame(int id, int index, const std::string& msg) {
  return fmt::format(R"({{"primative":"TTMsg","ts":1,"ver":3,"token":"{}","id":{},"resIndex":{},"msg":"{}"}})",
                     kFrameToken, id, index, msg);
}

}  // namespace iot_trace
