// The bus address and parameters in a sub-device's URI, read the way the
// simulated gateway needs them: "modbus://ADDRESS?key=value&key=value".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace gateway_sim {

struct DeviceAddress {
  uint32_t bus = 0;
  std::map<std::string, std::string> params;
};

// Nothing when the text has no "://" or its address is no decimal number.
std::optional<DeviceAddress> ParseDeviceAddress(std::string_view uri);

}  // namespace gateway_sim
