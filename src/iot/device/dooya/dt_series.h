// The Dooya curtain motor: a frame format of its own (start byte 55, 16-bit
// address, function, CRC-16/MODBUS low byte first), not Modbus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/product/product.h"
#include "adapter/lib/system/utils/hex.h"

namespace iot::device::dooya {

namespace product = adapter::product;
namespace orvex = adapter::orvex;
using adapter::Error;
using adapter::RetCode;
using adapter::utils::Bytes;

// The data address a query reads, so an answer is decoded by what was asked.
struct VariableAddrKind;
using variableAddr = product::Tag<uint8_t, VariableAddrKind>;
inline constexpr uint8_t kPositionAddr = 2;
inline constexpr uint8_t kRunStateAddr = 5;

class DtSeries : public product::IProduct {
 public:
  std::vector<product::QueryMsg> GetPowerQueryCMD() override { return {}; }
  std::vector<product::QueryMsg> GetQueryCMD(const orvex::IMessage* msg) override { return getQueryCMD(msg); }
  product::TransportLayer GetTransportLayerType() override { return 0; }
  // The command frame for an IOTCtrl with a curtain block; empty when there is
  // none to build (logged).
  std::string PackFromOrvex(const orvex::IMessage* msg) override;
  adapter::runtime::Task<RetCode> SendCtrlMsg(uint16_t subId, product::MsgType type, const orvex::IMessage* msg,
                                              const product::SendCmdMsgToThirdIotHandler& handler) override;
  adapter::runtime::Task<RetCode> SendQueryMsg(uint16_t subId, product::MsgType type, const orvex::IMessage* msg,
                                               product::SendQueryMsgToThirdIotHandler handler) override;
  Error SetURI(const std::string& uri) override;
  orvex::IMessagePtr UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg* query) override;

  uint16_t address() const { return addr; }

 private:
  std::vector<product::QueryMsg> getQueryCMD(const orvex::IMessage* msg) const;
  product::QueryMsg getQueryRemoteSwitchStatusCoilMsg() const;
  product::QueryMsg getQueryRemotePercentStatusCoilMsg() const;
  product::QueryMsg readQuery(uint8_t dataAddr) const;
  std::optional<std::string> packSwitchCtrl(const orvex::CurtainSwitchCtrl* ctrl) const;
  // Start byte and address: the head of every frame to this motor.
  Bytes frameHead() const;
  bool crcCheck(const Bytes& answer) const;

  // A field of the driver that nothing reads, kept with its name.
  [[maybe_unused]] bool isModBus = true;
  uint16_t addr = 0;
  std::vector<product::QueryMsg> allQueryMsg;
};

}  // namespace iot::device::dooya
