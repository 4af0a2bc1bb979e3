// Envelope building blocks: the primitive and, for signed messages, the
// signing time, protocol version and token.
// Kept on purpose: docs/compatibility.md#names
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "adapter/lib/system/utils/error.h"
#include "adapter/lib/system/utils/json_writer.h"

namespace adapter::protocol {

inline constexpr std::string_view kPrimitiveAppState = "AppStateReport";
inline constexpr std::string_view kPrimitiveTTMsg = "TTMsg";
inline constexpr std::string_view kPrimitiveIotStatus = "IotStatus";
inline constexpr std::string_view kPrimitiveEnvsReport = "ThirdPartEnvsReport";
inline constexpr std::string_view kPrimitiveIotCtrl = "IotCtrl";
inline constexpr std::string_view kPrimitiveIotCfg = "IotCfg";

inline constexpr int kSignedProtocolVer = 3;

// Kept on purpose: docs/compatibility.md#json-bodies
struct PrimitiveInfo {
  std::string Primitive;  // "primative"
};

struct Auth {
  int64_t SignTime = 0;     // "ts"
  int64_t ProtocolVer = 0;  // "ver"
  std::string Token;        // "token"
};

// Head of messages that can be signed.
struct MsgHead {
  PrimitiveInfo Primitive;
  protocol::Auth Auth;

  // Fills the head from a received body; logs and returns the decoding error.
  Error Unpack(std::string_view body);
};

// Head of reports, which are never signed.
struct ReportMsgHead {
  PrimitiveInfo Primitive;
};

// The head's keys, written into the envelope object being written.
void WriteFields(utils::JsonWriter& out, const PrimitiveInfo& info);
void WriteFields(utils::JsonWriter& out, const MsgHead& head);
void WriteFields(utils::JsonWriter& out, const ReportMsgHead& head);

}  // namespace adapter::protocol
