// The shared shape of the Modbus breaker and switch drivers: address from the
// URI, a poll list made for each cycle, a switch command as write frame(s), three
// follow-up status queries, and answers decoded by the register they asked.
// Each model states only its frames, register map, address range, answer
// checks and decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/orvex/status.h"
#include "adapter/lib/product/address.h"
#include "adapter/lib/product/modbus_frame.h"
#include "adapter/lib/product/poll_list.h"
#include "adapter/lib/product/product.h"

namespace adapter::product {

// What distinguishes one model's handling from the shared steps.
struct BreakerTraits {
  AddressRange range;
  AnswerChecks answer;
  bool preCheck;  // refuse commands without a switch value before building frames
};

class BreakerTemplate : public IProduct {
 public:
  explicit BreakerTemplate(const BreakerTraits& traits) : traits_(traits) {}

  std::vector<QueryMsg> GetPowerQueryCMD() override { return {}; }
  std::vector<QueryMsg> GetQueryCMD(const orvex::IMessage* msg) override { return getQueryCMD(msg); }
  TransportLayer GetTransportLayerType() override { return 0; }
  std::string PackFromOrvex(const orvex::IMessage*) override { return {}; }
  runtime::Task<RetCode> SendCtrlMsg(uint16_t subId, MsgType type, const orvex::IMessage* msg,
                                     const SendCmdMsgToThirdIotHandler& handler) override;
  runtime::Task<RetCode> SendQueryMsg(uint16_t subId, MsgType type, const orvex::IMessage* msg,
                                      SendQueryMsgToThirdIotHandler handler) override;
  Error SetURI(const std::string& uri) override;
  orvex::IMessagePtr UnPackToOrvex(uint16_t subId, const std::string& frame, const QueryMsg* query) override;

  uint8_t address() const { return addr; }

 protected:
  // The model's poll queries for `addr`, in polling order.
  virtual std::vector<QueryMsg> buildPollQueries() const = 0;
  // The switch-state query, asked again after every command.
  // Kept on purpose: docs/compatibility.md#names (register reads too)
  virtual QueryMsg getQueryRemoteSwitchStatusCoilMsg() const = 0;
  // The command frame; nothing (logged) when the command has no switch value.
  virtual std::optional<std::string> packSwitchCtrl(const orvex::SinglePhaseAirSwitchCtrl* ctrl) const = 0;
  // Decodes an answer that passed the checks.
  virtual orvex::IMessagePtr decode(uint16_t subId, const Bytes& answer, const QueryMsg* query) const = 0;

  // Sends the command's frame(s); models with more than one frame override it.
  virtual runtime::Task<RetCode> ctrl(uint16_t subId, MsgType type, const orvex::IOTCtrl& command,
                                      const SendCmdMsgToThirdIotHandler& handler) const;

  std::vector<QueryMsg> getQueryCMD(const orvex::IMessage* msg) const;

  // A logged query frame with its tag.
  QueryMsg makeQuery(const char* logFormat, uint8_t function, uint16_t reg, uint16_t count,
                     std::shared_ptr<const Extension> tag) const;

  uint8_t addr = 0;

 private:
  bool ctrPreCheck(const orvex::IOTCtrl& command) const;

  std::vector<QueryMsg> madeQuietly() const;

  const BreakerTraits& traits_;
  // Its frames are logged when the address is set, not at each cycle.
  PollList pollList_;
  mutable bool quietQueries_ = false;
};

// Whether the command asks to switch on (1) or off (anything else); nothing,
// logged as "ctrl is nil", when it carries no switch value.
std::optional<bool> switchOn(const orvex::SinglePhaseAirSwitchCtrl* ctrl);

// A status with only the switch sub-record's state, or only its power.
orvex::IMessagePtr switchStatus(uint16_t subId, uint8_t on, bool localOpt);
orvex::IMessagePtr powerStatus(uint16_t subId, uint64_t power);

}  // namespace adapter::product
