// One device frame on its way to or from a gateway (primitive "TTMsg").
#pragma once

#include <cstdint>
#include <string>

#include "adapter/lib/orvex/message.h"

namespace adapter::orvex {

struct TTMsg : IMessage {
  orvex::SubID SubID;    // "id"
  uint8_t ResIndex = 0;  // "resIndex": 0 when no answer is awaited
  std::string Msg;       // "msg": the frame as hexadecimal text

  Error Unpack(std::string_view body) override;
};

}  // namespace adapter::orvex
