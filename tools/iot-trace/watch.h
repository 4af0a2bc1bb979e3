// The broker side of a watch: one client of the adapter's broker that only
// subscribes (the gateways' frames and answers, the sub-device lists and the
// adapter's reports) and hands every message to the tracker. It never
// publishes and leaves no will.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter/lib/mqtt/connection.h"
#include "adapter/lib/runtime/task.h"
#include "iot-trace/tracker.h"

namespace iot_trace {

struct WatchSettings {
  std::string unixSocket;  // empty: the adapter's TCP address
  std::string password;    // never printed
  std::vector<std::string> gateways;  // only their topics; empty: every gateway's
};

// The subscription filters of a watch.
std::vector<std::string> WatchFilters(const std::vector<std::string>& gateways);

class Watch {
 public:
  // `notice` gets one line for each change of the connection.
  Watch(adapter::runtime::Executor loop, WatchSettings settings, Tracker& tracker,
        std::function<void(const std::string&)> notice);
  // Connects (retrying every 2 s until the broker takes it) and subscribes
  // after every connection; returns at once.
  void start();

 private:
  adapter::runtime::Task<> connectUntilAccepted();
  adapter::runtime::Task<> subscribe();
  std::string where() const;

  const adapter::runtime::Executor loop_;
  const WatchSettings settings_;
  Tracker& tracker_;
  const std::function<void(const std::string&)> notice_;
  std::shared_ptr<adapter::mqtt::Connection> connection_;
  bool subscribeWaiting_ = false;
};

}  // namespace iot_trace
