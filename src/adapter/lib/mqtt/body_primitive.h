// The primitive of a message whose topic carries none travels in its body, as
// the string member "primative" of a JSON object.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "adapter/lib/system/utils/error.h"

namespace adapter::mqtt {

// Kept on purpose: docs/compatibility.md#json-bodies
inline constexpr const char* kPrimitiveKey = "primative";

// The body's primitive, empty when the body is JSON but not an object with a
// string "primative"; an error (the JSON parser's text) when it is not JSON.
std::pair<std::string, Error> primitiveFromBody(std::string_view body);

}  // namespace adapter::mqtt
