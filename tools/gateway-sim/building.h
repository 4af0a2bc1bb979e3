// The building the simulator plays: gateways and, per gateway, the
// sub-devices with the fields the gateway reports in its configuration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/lib/system/utils/error.h"

namespace gateway_sim {

struct DeviceConfig {
  uint16_t id = 0;
  uint16_t type = 0;
  std::string name;
  uint16_t vendorID = 0;
  uint16_t productID = 0;
  std::string uri;
};

struct GatewayConfig {
  std::string id;
  std::string name;  // for people; not sent
  std::vector<DeviceConfig> devices;
};

struct Building {
  std::vector<GatewayConfig> gateways;
};

// Reads {"gateways":[{"id":"gw1","name":"..","devices":[{"id":1,"type":1,
// "name":"..","vID":8,"pID":1,"uri":"modbus://1"}, ...]}, ...]}.
adapter::Error LoadBuilding(std::string_view json, Building& out);
adapter::Error LoadBuildingFile(const std::string& path, Building& out);

// A gateway id must fit one topic level; device ids are unique per gateway.
adapter::Error CheckBuilding(const Building& building);

}  // namespace gateway_sim
