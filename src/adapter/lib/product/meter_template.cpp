/*
 * Gives the energy meters their shared behaviour. Commands are refused with the reason logged. The
 * poll list comes from the model's single pollQuery through PollList. SendQueryMsg starts a
 * follow-up series, which is empty for a command. A model's SetURI must call addressChanging
 * before it takes the new address and addressTaken after, so the old list is kept before the new
 * one.
 */
#include "adapter/lib/product/meter_template.h"

#include <fmt/format.h>

#include "adapter/lib/log/log.h"
#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/product/follow_up.h"

namespace adapter::product {

namespace {

// How a command reads in a log line.
std::string commandText(const orvex::IMessage* msg) {
  if (msg == nullptr) return "<nil>";
  const auto* command = dynamic_cast<const orvex::IOTCtrl*>(msg);
  // Braces are doubled for fmt, so a command with ID 7 reads "&{id:7}".
  return command ? fmt::format("&{{id:{}}}", command->SubID.ID) : "&{unknown}";
}

}  // namespace

std::vector<QueryMsg> MeterTemplate::getQueryCMD(const orvex::IMessage* msg) const {
  // The poll list is made for the current address, unless repeated SetURI calls have kept earlier
  // frames.
  if (msg == nullptr) return pollList_.list([this] { return madeNow(); });
  // A command also yields nothing to ask; only a message of another type is warned about.
  if (dynamic_cast<const orvex::IOTCtrl*>(msg) == nullptr) log::Warnf("unknown msg");
  return {};
}

void MeterTemplate::addressChanging() {
  pollList_.addressChanging([this] { return madeNow(); });
}

void MeterTemplate::addressTaken() { pollList_.addressTaken(madeNow()); }

runtime::Task<RetCode> MeterTemplate::SendCtrlMsg(uint16_t, MsgType, const orvex::IMessage* msg,
                                                  const SendCmdMsgToThirdIotHandler&) {
  // A meter has no command frame; say why the command yields none.
  if (msg == nullptr) {
    log::Warnf("invalid params, data is nil");
  } else if (dynamic_cast<const orvex::IOTCtrl*>(msg) == nullptr) {
    log::Warnf("unknown msg");
  }
  // Every path ends here, so one refusal logs at most one reason line and then this line.
  log::Warnf("transfer dev ctrl msg failed。data:%s", commandText(msg));
  co_return kRetFailed;
}

runtime::Task<RetCode> MeterTemplate::SendQueryMsg(uint16_t subId, MsgType type, const orvex::IMessage* msg,
                                                   SendQueryMsgToThirdIotHandler handler) {
  // A null message starts a series of poll queries, but a command gives an empty list, so the
  // series only pauses and ends.
  co_await StartFollowUpQueries(getQueryCMD(msg), subId, type, std::move(handler));
  co_return kRetOK;
}

}  // namespace adapter::product
