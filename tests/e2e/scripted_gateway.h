// Plays one field gateway on the broker: records every transfer message the
// adapter sends on the gateway's control topic, with the time it arrived, and
// answers query frames (resIndex not 0) from a table of request frame to
// device answer, as the gateway would forward the device's reply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/mqtt_peer.h"

namespace testing_support {
class Broker;
}

namespace e2e {

struct Frame {
  std::string body;
  std::chrono::steady_clock::time_point arrived;
  // Read from the body; the body itself is what tests compare.
  int64_t ts = 0;
  std::string token;
  int id = -1;
  int resIndex = -1;
  std::string msg;
};

class ScriptedGateway {
 public:
  ScriptedGateway(const testing_support::Broker& broker, std::string id);
  ~ScriptedGateway();
  ScriptedGateway(const ScriptedGateway&) = delete;
  ScriptedGateway& operator=(const ScriptedGateway&) = delete;

  const std::string& controlTopic() const { return controlTopic_; }
  // From now on answers every query frame `request` with `answer`.
  void answer(const std::string& request, const std::string& answer);
  // The frame number `index` (from 0) since the start, once it has arrived.
  std::optional<Frame> waitForFrame(size_t index, std::chrono::milliseconds timeout);
  std::vector<Frame> frames() const;

 private:
  void serve();
  void take(const testing_support::ReceivedMessage& message);

  std::string id_;
  std::string controlTopic_;
  testing_support::MqttPeer peer_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::vector<Frame> frames_;
  std::atomic<bool> stopping_{false};
  std::thread server_;
};

}  // namespace e2e
