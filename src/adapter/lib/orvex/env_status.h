// Environment readings (inside "ThirdPartEnvsReport").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "adapter/lib/orvex/message.h"

namespace adapter::orvex {

using Readings = std::map<std::string, int64_t>;

struct DevEnvStatus : IMessage {
  std::optional<Readings> Envs;  // "envs": null when there is no map

  Error Unpack(std::string_view body) override;
};

}  // namespace adapter::orvex
