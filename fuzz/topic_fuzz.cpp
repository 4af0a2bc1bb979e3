// Received topics: parsing, the printable form of what was parsed, and the
// primitive taken from a body when the topic has none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapter/lib/mqtt/body_primitive.h"
#include "adapter/lib/topic/topic.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = fuzz::QuietLog();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [value, error] = adapter::topic::GetTopicValue(text);
  if (value) (void)adapter::topic::ToString(*value);
  (void)adapter::mqtt::primitiveFromBody(text);
  return 0;
}
