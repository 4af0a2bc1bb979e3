/*
 * Formats a send-queue entry for logging as &{type chan message query}, printing <nil> for each
 * empty pointer and the message's sub id, resource index and payload.
 */
#include "iot/device/send_msg.h"

#include <fmt/format.h>

namespace iot::device {

std::string ToString(const sendMsg& entry) {
  std::string message = entry.msg ? fmt::format("&{{{} {} {}}}", entry.msg->TTMsg.SubID.ID, entry.msg->TTMsg.ResIndex,
                                                entry.msg->TTMsg.Msg)
                                  : "<nil>";
  std::string query = entry.queryMsg ? adapter::product::ToString(*entry.queryMsg) : "<nil>";
  return fmt::format("&{{{} {} {} {}}}", entry.t, entry.recvMsgChan ? "chan" : "<nil>", message, query);
}

}  // namespace iot::device
