// The RsKtcNo1Y1 infrared air-conditioner controller. A mode command is not
// sent as a command: it is kept and goes out as the next query, so each echo
// of it is awaited and reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/product/product.h"
#include "adapter/lib/system/utils/hex.h"

namespace iot::device::jiandarenke {

namespace product = adapter::product;
namespace orvex = adapter::orvex;
using adapter::Error;
using adapter::RetCode;
using adapter::utils::Bytes;

// The register of mode 1; mode m writes register modeRegisterBase + m - 1.
inline constexpr uint8_t modeRegisterBase = 185;
inline constexpr uint8_t kMaxModeID = 23;

// Tag of both frames this driver hands out as queries; nothing reads it.
struct ModeQueryKind;
using modeQuery = product::Tag<int, ModeQueryKind>;
inline constexpr int kModeQueryTag = 1;

// Kept on purpose: docs/compatibility.md#quirks (and the name getQueryElecPowerCMD: #names)
class RsKtcNo1Y1 : public product::IProduct {
 public:
  std::vector<product::QueryMsg> GetPowerQueryCMD() override { return {}; }
  // The kept mode command, taken exactly once; otherwise the mode read query.
  std::vector<product::QueryMsg> GetQueryCMD(const orvex::IMessage* msg) override;
  product::TransportLayer GetTransportLayerType() override { return 0; }
  std::string PackFromOrvex(const orvex::IMessage*) override { return {}; }
  // Keeps the mode command for the next query; sends nothing, always 0.
  adapter::runtime::Task<RetCode> SendCtrlMsg(uint16_t subId, product::MsgType type, const orvex::IMessage* msg,
                                              const product::SendCmdMsgToThirdIotHandler& handler) override;
  adapter::runtime::Task<RetCode> SendQueryMsg(uint16_t subId, product::MsgType type, const orvex::IMessage* msg,
                                               product::SendQueryMsgToThirdIotHandler handler) override;
  Error SetURI(const std::string& uri) override;
  orvex::IMessagePtr UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg* query) override;

  uint8_t address() const { return addr; }

 private:
  std::optional<std::string> packCtrl(const orvex::InfraredEmitterCtrl* ctrl) const;
  product::QueryMsg getQueryElecPowerCMD() const;
  // Hands out the kept frame and leaves none, in one step.
  std::string takeLastSendCtrlMsg();

  // A field of the driver that nothing reads, kept with its name.
  [[maybe_unused]] bool isModBus = true;
  uint8_t addr = 0;
  uint8_t modeID = 0;
  // Kept from the last command until the next query takes it.
  std::string lastSendCtrlMsg;
};

}  // namespace iot::device::jiandarenke
