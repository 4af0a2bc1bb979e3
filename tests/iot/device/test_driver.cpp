/*
 * Implements TestDriver. GetQueryCMD builds the poll list or the single status query, SendCtrlMsg
 * and SendQueryMsg hand those words to the handler in order, and UnPackToOrvex maps answer words
 * to messages. TestProducts picks the driver kind from the vendor id and, for the switch vendors,
 * uses the product id as the number of poll queries.
 */
#include "test_driver.h"

#include <stdexcept>

#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/orvex/env_status.h"
#include "adapter/lib/orvex/status.h"

namespace device_test {

namespace orvex = adapter::orvex;
namespace product = adapter::product;

std::vector<product::QueryMsg> TestDriver::GetQueryCMD(const orvex::IMessage* msg) {
  // Any message, not only a command, gets the status query.
  if (msg) return {{"status", nullptr}};
  // Also reached through SendQueryMsg with a null message, which then throws the same value.
  if (queries_ == kProductFailingQueries) throw kProductFailingQueries;
  std::vector<product::QueryMsg> list;
  // Product 0 leaves the list empty; product 3 gives q1, q2, q3.
  for (int k = 1; k <= queries_; ++k) list.push_back({"q" + std::to_string(k), nullptr});
  return list;
}

adapter::runtime::Task<adapter::RetCode> TestDriver::SendCtrlMsg(uint16_t subId, product::MsgType type,
                                                                 const orvex::IMessage* msg,
                                                                 const product::SendCmdMsgToThirdIotHandler& handler) {
  auto* command = dynamic_cast<const orvex::IOTCtrl*>(msg);
  // Only an IOTCtrl carrying both the air-switch part and its switch value gets past this;
  // anything else fails before the handler is called.
  if (!command || !command->SPAirSwitch || !command->SPAirSwitch->Switch) co_return adapter::kRetFailed;
  if (*command->SPAirSwitch->Switch == 9) throw std::runtime_error("driver failed on purpose");
  if (pauses_) {
    co_await handler(subId, "prepare", type);
    co_await adapter::runtime::Sleep(kPreparePause);
  }
  co_await handler(subId, "ctrl" + std::to_string(*command->SPAirSwitch->Switch), type);
  co_return adapter::kRetOK;
}

adapter::runtime::Task<adapter::RetCode> TestDriver::SendQueryMsg(uint16_t subId, product::MsgType type,
                                                                  const orvex::IMessage* msg,
                                                                  product::SendQueryMsgToThirdIotHandler handler) {
  for (const auto& query : GetQueryCMD(msg)) {
    // Each query goes out as its own shared copy, so the handler may keep it after the loop moves
    // on.
    co_await handler(subId, query.Msg, type, std::make_shared<product::QueryMsg>(query));
  }
  co_return adapter::kRetOK;
}

adapter::Error TestDriver::SetURI(const std::string& uri) {
  if (uri.rfind("modbus://", 0) != 0 || uri == "modbus://0") return adapter::Error("addr is error");
  return {};
}

orvex::IMessagePtr TestDriver::UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg*) {
  if (frame == "on" || frame == "off") {
    auto status = std::make_shared<orvex::IOTStatus>();
    status->SubID.ID = subId;
    // on gives switch 1 and off gives 0.
    status->SPAirSwitchStatus = orvex::SinglePhaseAirSwitchStatus{uint8_t(frame == "on"), true, std::nullopt};
    return status;
  }
  if (frame == "env") {
    auto readings = std::make_shared<orvex::DevEnvStatus>();
    // The readings carry no sub-id.
    readings->Envs = orvex::Readings{{"temperature", 215}, {"humidity", 40}};
    return readings;
  }
  if (frame == "boom") throw std::runtime_error("bad answer");
  return nullptr;
}

iot::device::ProductFactory TestProducts() {
  return [](uint16_t vendorId, uint16_t productId) -> product::IProductPtr {
    switch (vendorId) {
      case kVendorEnv:
        // Vendor 1 makes a driver only for product 1, with one poll query.
        return productId == 1 ? std::make_shared<TestDriver>(1) : nullptr;
      case kVendorSwitch:
        return std::make_shared<TestDriver>(productId);
      case kVendorPausing:
        return std::make_shared<TestDriver>(productId, true);
      default:
        return nullptr;
    }
  };
}

}  // namespace device_test
