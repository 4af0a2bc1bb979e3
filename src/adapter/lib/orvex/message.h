// The common type under which device message records pass between the device
// core and the drivers.
#pragma once

#include <memory>
#include <string_view>

#include "adapter/lib/system/utils/error.h"

namespace adapter::orvex {

class IMessage {
 public:
  virtual ~IMessage() = default;
  // Decodes a whole JSON body into the record; keys of other records (the
  // envelope's among them) are ignored.
  virtual Error Unpack(std::string_view body) = 0;
};

using IMessagePtr = std::shared_ptr<IMessage>;

// The sub-device reference, flattened into the records that carry it.
struct SubID {
  uint16_t ID = 0;
  bool operator==(const SubID&) const = default;
};

}  // namespace adapter::orvex
