// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "adapter/lib/protocol/envelope.h"

#include "adapter/lib/log/log.h"
#include "adapter/lib/orvex/json_decode.h"

namespace adapter::protocol {

namespace {

// Reads the same four keys that WriteFields writes for a MsgHead.
void readMsgHead(orvex::json::ObjectReader& in, MsgHead& head) {
  in.read("primative", head.Primitive.Primitive);
  in.read("ts", head.Auth.SignTime);
  in.read("ver", head.Auth.ProtocolVer);
  in.read("token", head.Auth.Token);
}

}  // namespace

// The warning is logged here before the error is returned, so callers need not log it again.
Error MsgHead::Unpack(std::string_view body) {
  Error error = orvex::json::DecodeBody(body, "MsgHead", *this, readMsgHead);
  if (error) log::Warnf("umpakc msg failed, err:%s", error.text());
  return error;
}

void WriteFields(utils::JsonWriter& out, const PrimitiveInfo& info) {
  out.Key("primative");
  out.String(info.Primitive);
}

// Writes the primitive first, then ts and ver as numbers and the token as a string; a head never
// signed writes the zero defaults and an empty token.
void WriteFields(utils::JsonWriter& out, const MsgHead& head) {
  WriteFields(out, head.Primitive);
  out.Key("ts");
  out.Int(head.Auth.SignTime);
  out.Key("ver");
  out.Int(head.Auth.ProtocolVer);
  out.Key("token");
  out.String(head.Auth.Token);
}

// A report head writes only the primitive key, so reports carry no ts, ver or token.
void WriteFields(utils::JsonWriter& out, const ReportMsgHead& head) { WriteFields(out, head.Primitive); }

}  // namespace adapter::protocol
