#include "adapter/lib/protocol/app_state.h"

#include "adapter/lib/topic/topic.h"

namespace adapter::protocol {

std::pair<std::string, Error> APPStateInfo::PackMQTTMsg(const std::string& /*id*/, mqtt::Message& message) {
  Head.Primitive.Primitive = kPrimitiveAppState;
  // Appended in place: g++ 12's cross compilers take the move out of a sum
  // of two temporaries for an overrun (-Warray-bounds).
  message.Topic = topic::kAppStatePrefix;
  message.Topic += kPrimitiveAppState;

  utils::JsonWriter out;
  out.BeginObject();
  WriteFields(out, Head);
  out.Key("state");
  out.String(State);
  out.Key("app_name");
  out.String(Name);
  out.EndObject();
  if (out.error()) return {std::string(), out.error()};
  return {out.take(), Error()};
}

}  // namespace adapter::protocol
