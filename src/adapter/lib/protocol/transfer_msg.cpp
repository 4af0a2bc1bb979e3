/*
 * Builds signed TTMsg envelopes that carry a device frame to a gateway on the control topic.
 * NewTransferMsg stores the sub id, resource index and frame, and keeps a reference to the signer.
 * PackMQTTMsg then sets the primitive and topic, signs the head over that exact topic, and writes
 * the head and the TTMsg fields into one JSON object.
 */
#include "adapter/lib/protocol/transfer_msg.h"

#include "adapter/lib/orvex/json_encode.h"
#include "adapter/lib/protocol/sign/sign.h"
#include "adapter/lib/topic/topic.h"

namespace adapter::protocol {

namespace {

// Signed on every packing, so a message packed again carries a fresh time.
void packAuthInfo(const sign::Signer& signer, MsgHead& head, const std::string& topic) {
  auto [ts, token] = signer.GetString(topic);
  head.Auth.SignTime = ts;
  head.Auth.Token = std::move(token);
  head.Auth.ProtocolVer = kSignedProtocolVer;
}

}  // namespace

std::pair<std::string, Error> CommonTransferMsg::PackMQTTMsg(const std::string& id, mqtt::Message& message) {
  Head.Primitive.Primitive = kPrimitiveTTMsg;
  message.Topic = std::string(topic::kControlPrefix) + id + "/" + std::string(kPrimitiveTTMsg);
  // The topic must be set first: the token is computed over it.
  packAuthInfo(signer_, Head, message.Topic);

  utils::JsonWriter out;
  out.BeginObject();
  WriteFields(out, Head);
  orvex::WriteFields(out, TTMsg);
  out.EndObject();
  if (out.error()) return {std::string(), out.error()};
  return {out.take(), Error()};
}

std::shared_ptr<CommonTransferMsg> NewTransferMsg(const sign::Signer& signer, uint16_t subId, uint8_t resIndex,
                                                  std::string frame) {
  auto msg = std::make_shared<CommonTransferMsg>(signer);
  msg->TTMsg.SubID.ID = subId;
  msg->TTMsg.ResIndex = resIndex;
  msg->TTMsg.Msg = std::move(frame);
  return msg;
}

}  // namespace adapter::protocol
