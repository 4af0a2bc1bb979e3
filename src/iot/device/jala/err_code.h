// The breaker's exception codes and their texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace iot::device::jala {

using errCode = uint8_t;

// The text of a code; empty for a code the device does not document.
std::string_view errCodeText(errCode code);

}  // namespace iot::device::jala
