// The Qicheng energy meter over Modbus RTU: one 32-bit counter in two holding
// registers, reported in hundredths. It takes no commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/lib/orvex/message.h"
#include "adapter/lib/product/product.h"
#include "adapter/lib/system/utils/hex.h"

namespace iot::device::qicheng {

namespace product = adapter::product;
namespace orvex = adapter::orvex;
using adapter::Error;
using adapter::RetCode;
using adapter::utils::Bytes;

// Tag of the energy query; the meter has no other.
struct EnergyQueryKind;
using energyQuery = product::Tag<int, EnergyQueryKind>;
inline constexpr int kEnergyQueryTag = 0;

// A status holding the counter of an accepted answer, times 0.01.
orvex::IMessagePtr processTotalPower(uint16_t subId, const Bytes& answer);

class DTSU6866 : public product::IProduct {
 public:
  std::vector<product::QueryMsg> GetPowerQueryCMD() override { return {}; }
  std::vector<product::QueryMsg> GetQueryCMD(const orvex::IMessage* msg) override { return getQueryCMD(msg); }
  product::TransportLayer GetTransportLayerType() override { return 0; }
  std::string PackFromOrvex(const orvex::IMessage*) override { return {}; }
  // Always refused: the meter takes no commands.
  RetCode SendCtrlMsg(uint16_t subId, product::MsgType type, const orvex::IMessage* msg,
                      const product::SendCmdMsgToThirdIotHandler& handler) override;
  RetCode SendQueryMsg(uint16_t subId, product::MsgType type, const orvex::IMessage* msg,
                       product::SendQueryMsgToThirdIotHandler handler) override;
  Error SetURI(const std::string& uri) override;
  orvex::IMessagePtr UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg* query) override;

  uint8_t address() const { return addr; }

 private:
  std::vector<product::QueryMsg> getQueryCMD(const orvex::IMessage* msg) const;
  product::QueryMsg getQueryElecPowerCMD() const;
  bool crcCheck(const Bytes& answer) const;

  bool isModBus = true;
  uint8_t addr = 0;
  std::vector<product::QueryMsg> allQueryMsg;
};

}  // namespace iot::device::qicheng
