// A device frame for a gateway, signed every time it is packed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "adapter/lib/orvex/ttmsg.h"
#include "adapter/lib/protocol/envelope.h"
#include "adapter/lib/protocol/imsg.h"
#include "adapter/lib/protocol/sign/sign.h"

namespace adapter::protocol {

class CommonTransferMsg : public IMsg {
 public:
  explicit CommonTransferMsg(const sign::Signer& signer) : signer_(signer) {}

  MsgHead Head;
  orvex::TTMsg TTMsg;

  // Topic "/orvex/device/control/" + id + "/TTMsg".
  std::pair<std::string, Error> PackMQTTMsg(const std::string& id, mqtt::Message& message) override;

 private:
  const sign::Signer& signer_;  // the program's, which outlives every message
};

// Envelope members stay empty until packing, which signs with `signer`.
std::shared_ptr<CommonTransferMsg> NewTransferMsg(const sign::Signer& signer, uint16_t subId, uint8_t resIndex,
                                                  std::string frame);

}  // namespace adapter::protocol
