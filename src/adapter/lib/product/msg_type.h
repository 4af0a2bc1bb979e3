#pragma once

#include <cstdint>

namespace adapter::product {

// Classifies a frame on its way to a gateway; a driver hands back the type it
// was given with every frame it produces.
using MsgType = int8_t;
inline constexpr MsgType kMsgTypeCtrl = 1;       // control frame, no answer awaited
inline constexpr MsgType kMsgTypeCtrlQuery = 2;  // status query following a control command
inline constexpr MsgType kMsgTypePollQuery = 3;  // periodic poll query
inline constexpr MsgType kMsgTypeUnserved = 4;   // accepted by the query handler, not served

// The transport a driver's frames need; no value is fixed by the system.
using TransportLayer = int;

}  // namespace adapter::product
