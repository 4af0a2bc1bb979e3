// The broker side of a watch: one client of the adapter's broker that only
// subscribes (the gateways' frames and answers, the sub-device lists and the
// adapter's reports, and for the building page the platform's commands) and
// hands every message on. It never publishes and leaves no will.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter/lib/mqtt/connection.h"
#include "adapter/lib/runtime/task.h"

namespace iot_trace {

struct WatchSettings {
  std::string unixSocket;             // empty: the adapter's TCP address
  std::string password;               // never printed
  std::vector<std::string> gateways;  // only their topics; empty: every gateway's
  bool commands = false;              // also the platform's commands to the gateways (IotCtrl)
};

struct WatchEvents {
  std::function<void(const std::string& topic, const std::string& body)> message;
  // One line for each change of the connection.
  std::function<void(const std::string& line)> notice;
  // Whether the watch is subscribed; may be left empty.
  std::function<void(bool watching)> state;
};

// The subscription filters of a watch.
std::vector<std::string> WatchFilters(const std::vector<std::string>& gateways, bool commands = false);

class Watch {
 public:
  Watch(adapter::runtime::Executor loop, WatchSettings settings, WatchEvents events);
  // Connects (retrying every 2 s until the broker takes it) and subscribes
  // after every connection; returns at once.
  void start();

 private:
  adapter::runtime::Task<> connectUntilAccepted();
  adapter::runtime::Task<> subscribe();
  std::string where() const;

  const adapter::runtime::Executor loop_;
  const WatchSettings settings_;
  const WatchEvents events_;
  std::shared_ptr<adapter::mqtt::Connection> connection_;
  bool subscribeWaiting_ = false;
};

}  // namespace iot_trace
