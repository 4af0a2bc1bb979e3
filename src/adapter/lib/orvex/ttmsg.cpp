/*
 * Decodes a TTMsg body into its id, resIndex and hexadecimal frame text; a resIndex above 255
 * fails the whole decode.
 */
#include "adapter/lib/orvex/ttmsg.h"

#include "adapter/lib/orvex/json_decode.h"

namespace adapter::orvex {

namespace {

void readTTMsg(json::ObjectReader& in, TTMsg& msg) {
  in.read("id", msg.SubID.ID);
  in.read("resIndex", msg.ResIndex);
  in.read("msg", msg.Msg);
}

}  // namespace

Error TTMsg::Unpack(std::string_view body) { return json::DecodeBody(body, "TTMsg", *this, readTTMsg); }

}  // namespace adapter::orvex
