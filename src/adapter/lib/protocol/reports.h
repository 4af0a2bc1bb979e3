// The two report envelopes (never signed).
#pragma once

#include <memory>
#include <optional>

#include "adapter/lib/orvex/env_status.h"
#include "adapter/lib/orvex/status.h"
#include "adapter/lib/protocol/envelope.h"
#include "adapter/lib/protocol/imsg.h"

namespace adapter::protocol {

class IOTStatus : public IMsg {
 public:
  ReportMsgHead Head;
  bool Online = false;         // "online"
  orvex::IOTStatus IOTStatus;  // flattened

  // Topic "/orvex/device/report/" + id + "/IotStatus".
  std::pair<std::string, Error> PackMQTTMsg(const std::string& id, mqtt::Message& message) override;
};

class DevEnvStatus : public IMsg {
 public:
  ReportMsgHead Head;
  orvex::DevEnvStatus DevEnvStatus;  // flattened

  // Topic "/orvex/device/report/" + id + "/ThirdPartEnvsReport".
  std::pair<std::string, Error> PackMQTTMsg(const std::string& id, mqtt::Message& message) override;
};

std::shared_ptr<IOTStatus> NewIOTStatus(bool online, const orvex::IOTStatus& status);
// The primitive is set already.
std::shared_ptr<DevEnvStatus> NewDevEnvsStatus(std::optional<orvex::Readings> envs);

}  // namespace adapter::protocol
