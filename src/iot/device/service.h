// The device service: receives every message of the adapter's subscriptions,
// routes it to the gateway's control block, and owns the blocks. It lives on
// the event loop, like the blocks.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapter/lib/mqtt/client.h"
#include "adapter/lib/mqtt/service.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/topic/topic.h"
#include "iot/device/context.h"
#include "iot/device/dcb.h"
#include "iot/manager/service.h"

namespace iot::device {

// Kept on purpose: docs/compatibility.md#topics
inline constexpr const char* kClientIDPrefix = "orvex_iot_adapter_";
inline constexpr const char* kBrokerHost = "127.0.0.1";
inline constexpr const char* kTopicOutput = "/iot/output/#";
inline constexpr const char* kTopicInput = "/iot/input/#";
inline constexpr const char* kTopicConfig = "/orvex/device/report/+/IotCfg";

// Kept on purpose: docs/compatibility.md#names
class service : public manager::IDevice {
 public:
  // Without a product factory in `context`, the vendor registry makes drivers.
  explicit service(Context context);

  void Run() override;

  // The callback of the connection service: one delivered message. Later
  // deliveries wait while it is suspended.
  adapter::runtime::Task<adapter::RetCode> mqMessageHandler(adapter::topic::Value& topic, const std::string& body);

  // The block of a gateway, created on first use.
  std::shared_ptr<dcb> getDCB(const std::string& id);
  // The block of a gateway if it exists.
  std::shared_ptr<dcb> findDCB(const std::string& id);
  // Every gateway's block, by gateway id.
  const std::map<std::string, std::shared_ptr<dcb>>& gateways() const { return devices; }

  // The connection settings: subscriptions, hello and will, broker host.
  static adapter::mqtt::MQTTInfo connectionSettings();
  // Registers the adapter's MQTT client with the connection service.
  adapter::runtime::Task<adapter::RetCode> initMQTTMsgProcessThread(adapter::mqtt::service& connections);

 private:
  Context context_;
  std::map<std::string, std::shared_ptr<dcb>> devices;
};

// The id of the adapter's MQTT client.
std::string ClientID();

// Creates the device service on the loop of `connections`, publishing through
// its queue and signing frames with `signer`; registers its MQTT client
// (after its first connection attempt) and the service in `registry`;
// returns the service. `answerSeconds`, when given, gets every answer's time.
adapter::runtime::Task<std::shared_ptr<service>> Initialize(adapter::mqtt::service& connections,
                                                            manager::Registry& registry,
                                                            const adapter::protocol::sign::Signer& signer,
                                                            adapter::metrics::Histogram* answerSeconds = nullptr);

}  // namespace iot::device
