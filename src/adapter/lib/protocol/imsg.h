// Outgoing envelopes: each packs itself into a topic and a JSON body.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "adapter/lib/mqtt/message.h"
#include "adapter/lib/system/utils/error.h"

namespace adapter::protocol {

class IMsg {
 public:
  virtual ~IMsg() = default;
  // Sets the primitive, writes the topic into `message` (not its body), signs
  // where the kind is signed, and returns the JSON encoding of the envelope.
  virtual std::pair<std::string, Error> PackMQTTMsg(const std::string& id, mqtt::Message& message) = 0;
};

using IMsgPtr = std::shared_ptr<IMsg>;

}  // namespace adapter::protocol
