// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "adapter/lib/product/breaker_template.h"

#include "adapter/lib/log/log.h"
#include "adapter/lib/product/follow_up.h"

namespace adapter::product {

runtime::Task<RetCode> BreakerTemplate::SendCtrlMsg(uint16_t subId, MsgType type, const orvex::IMessage* msg,
                                                    const SendCmdMsgToThirdIotHandler& handler) {
  // A message that is not an IOTCtrl returns kRetOK with only a debug line, so no frame is sent
  // and the caller sees success.
  const auto* command = dynamic_cast<const orvex::IOTCtrl*>(msg);
  if (command == nullptr) {
    log::Debugf("unknown ctrl msg.");
    co_return kRetOK;
  }
  // With preCheck set, a command lacking SPAirSwitch or its Switch value is refused here before
  // any frame is built; without it, the model's packSwitchCtrl decides.
  if (traits_.preCheck && !ctrPreCheck(*command)) {
    log::Warnf("ctrl cmd is invalid");
    co_return kRetFailed;
  }
  co_return co_await ctrl(subId, type, *command, handler);
}

bool BreakerTemplate::ctrPreCheck(const orvex::IOTCtrl& command) const {
  return command.SPAirSwitch && command.SPAirSwitch->Switch;
}

runtime::Task<RetCode> BreakerTemplate::ctrl(uint16_t subId, MsgType type, const orvex::IOTCtrl& command,
                                             const SendCmdMsgToThirdIotHandler& handler) const {
  // A missing sub-record is passed as null, and packSwitchCtrl then returns nothing, so the
  // command fails without calling the handler.
  const std::optional<std::string> frame = packSwitchCtrl(command.SPAirSwitch ? &*command.SPAirSwitch : nullptr);
  if (!frame) co_return kRetFailed;
  co_await handler(subId, *frame, type);
  co_return kRetOK;
}

runtime::Task<RetCode> BreakerTemplate::SendQueryMsg(uint16_t subId, MsgType type, const orvex::IMessage* msg,
                                                     SendQueryMsgToThirdIotHandler handler) {
  // The series runs on after this returns, so kRetOK means the queries were started, not answered.
  co_await StartFollowUpQueries(getQueryCMD(msg), subId, type, std::move(handler));
  co_return kRetOK;
}

std::vector<QueryMsg> BreakerTemplate::getQueryCMD(const orvex::IMessage* msg) const {
  // With no message, the poll list is built for the current address without logging each frame,
  // unless repeated SetURI calls have kept earlier frames.
  if (msg == nullptr) return pollList_.list([this] { return madeQuietly(); });
  if (dynamic_cast<const orvex::IOTCtrl*>(msg) != nullptr) return {getQueryRemoteSwitchStatusCoilMsg()};
  log::Warnf("unknown msg");
  return {};
}

Error BreakerTemplate::SetURI(const std::string& uri) {
  // An address outside traits_.range leaves addr and the poll list as they were.
  const std::optional<int64_t> number = ParseDeviceAddress(uri, traits_.range);
  if (!number) return kAddrError;
  // The order matters: the old address's list must be made before addr changes and the new one
  // after, because buildPollQueries reads addr.
  pollList_.addressChanging([this] { return madeQuietly(); });
  addr = static_cast<uint8_t>(*number);
  pollList_.addressTaken(buildPollQueries());  // logs each frame once
  return Error();
}

std::vector<QueryMsg> BreakerTemplate::madeQuietly() const {
  // The flag is mutable so that a const build can silence makeQuery; it is cleared again before
  // the list is returned.
  quietQueries_ = true;
  std::vector<QueryMsg> queries = buildPollQueries();
  quietQueries_ = false;
  return queries;
}

orvex::IMessagePtr BreakerTemplate::UnPackToOrvex(uint16_t subId, const std::string& frame, const QueryMsg* query) {
  // validateAnswer logs each refusal, and nullptr tells the core the answer could not be decoded.
  const std::optional<Bytes> answer = validateAnswer(frame, addr, traits_.answer);
  if (!answer) return nullptr;
  return decode(subId, *answer, query);
}

QueryMsg BreakerTemplate::makeQuery(const char* logFormat, uint8_t function, uint16_t reg, uint16_t count,
                                    std::shared_ptr<const Extension> tag) const {
  std::string text = buildRequest(addr, function, reg, count);
  if (!quietQueries_) log::Warnf(logFormat, text);
  return QueryMsg{std::move(text), std::move(tag)};
}

// Kept on purpose: docs/compatibility.md#quirks (any value but 1 is off)
std::optional<bool> switchOn(const orvex::SinglePhaseAirSwitchCtrl* ctrl) {
  if (ctrl == nullptr || !ctrl->Switch) {
    log::Warnf("ctrl is nil");
    return std::nullopt;
  }
  // Any value but 1, such as 0 or 2, reads as off.
  return *ctrl->Switch == 1;
}

orvex::IMessagePtr switchStatus(uint16_t subId, uint8_t on, bool localOpt) {
  auto status = std::make_shared<orvex::IOTStatus>();
  status->SubID.ID = subId;
  status->SPAirSwitchStatus = orvex::SinglePhaseAirSwitchStatus{on, localOpt, std::nullopt};
  return status;
}

orvex::IMessagePtr powerStatus(uint16_t subId, uint64_t power) {
  auto status = std::make_shared<orvex::IOTStatus>();
  status->SubID.ID = subId;
  status->SPAirSwitchStatus = orvex::SinglePhaseAirSwitchStatus{std::nullopt, std::nullopt, power};
  return status;
}

}  // namespace adapter::product
