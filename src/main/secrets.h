// Deployment secrets, from the environment or from files it names.
#pragma once

#include <optional>
#include <string>

namespace iot::main {

// Added: docs/compatibility.md#added
inline constexpr const char* kPasswordSetting = "IOT_ADAPTER_MQTT_PASSWORD";
inline constexpr const char* kSignKeySetting = "IOT_ADAPTER_SIGN_KEY";

struct Secret {
  std::optional<std::string> value;
  std::string error;  // why there is no value
};

// The value of `name`, or of the file named by `name`_FILE (one trailing line
// break removed). The value itself never appears in `error`.
Secret ReadSecret(const std::string& name);

}  // namespace iot::main
