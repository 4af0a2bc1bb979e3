// A small driver for the device core's tests: frames are plain words, so the
// tests read like the flows they check.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "adapter/lib/product/product.h"
#include "iot/device/product_factory.h"

namespace device_test {

// Vendor ids the factory below understands.
inline constexpr uint16_t kVendorNone = 0;    // no driver
inline constexpr uint16_t kVendorEnv = 1;     // product 1: stands for the environment sensor
inline constexpr uint16_t kVendorSwitch = 8;  // product id = number of poll queries (0: none)
// Like kVendorSwitch, but a command sends "prepare", pauses kPreparePause as
// the JLIB563 does, then sends its switching frame.
inline constexpr uint16_t kVendorPausing = 9;
inline constexpr std::chrono::milliseconds kPreparePause{500};
// Of kVendorSwitch: a driver whose poll query list fails with something that
// is not a std::exception.
inline constexpr uint16_t kProductFailingQueries = 99;

// Frames: poll query k of sub-device s is "q<k>"; a command with switch v sends
// "ctrl<v>"; the status query after a command is "status". Answers: "on"/"off"
// decode to a breaker status, "env" to readings, "boom" throws, anything else
// decodes to nothing. A command whose switch is 9 throws inside the driver.
class TestDriver : public adapter::product::IProduct {
 public:
  explicit TestDriver(int queries, bool pauses = false) : queries_(queries), pauses_(pauses) { ++created; }

  std::vector<adapter::product::QueryMsg> GetPowerQueryCMD() override { return {}; }
  std::vector<adapter::product::QueryMsg> GetQueryCMD(const adapter::orvex::IMessage* msg) override;
  adapter::product::TransportLayer GetTransportLayerType() override { return 0; }
  std::string PackFromOrvex(const adapter::orvex::IMessage*) override { return {}; }
  adapter::runtime::Task<adapter::RetCode> SendCtrlMsg(
      uint16_t subId, adapter::product::MsgType type, const adapter::orvex::IMessage* msg,
      const adapter::product::SendCmdMsgToThirdIotHandler& handler) override;
  // Queues the status query at once, without a pause.
  adapter::runtime::Task<adapter::RetCode> SendQueryMsg(
      uint16_t subId, adapter::product::MsgType type, const adapter::orvex::IMessage* msg,
      adapter::product::SendQueryMsgToThirdIotHandler handler) override;
  adapter::Error SetURI(const std::string& uri) override;
  adapter::orvex::IMessagePtr UnPackToOrvex(uint16_t subId, const std::string& frame,
                                            const adapter::product::QueryMsg* query) override;

  static inline std::atomic<int> created{0};

 private:
  int queries_;
  bool pauses_;
};

// The factory handed to the device service in tests.
iot::device::ProductFactory TestProducts();

}  // namespace device_test
