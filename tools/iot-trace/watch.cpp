/*
 * Connects one MQTT client to the adapter's broker, over TCP on the local host or a local socket,
 * retrying after kConnectRetryPause until a connection succeeds. Every connected event spawns
 * subscribe(), which subscribes to the filters from WatchFilters and then reports the state.
 * subscribeWaiting_ covers a connected event that arrives before connection_ is set, by making
 * connectUntilAccepted run subscribe() once it stores the connection. Every inbound message is
 * handed to events_.message, with exceptions turned into notices.
 */
#include "iot-trace/watch.h"

#include <unistd.h>

#include <chrono>
#include <exception>

#include "adapter/lib/mqtt/client.h"
#include "adapter/lib/mqtt/options.h"

namespace iot_trace {
namespace {

constexpr auto kConnectRetryPause = std::chrono::seconds(2);
constexpr const char* kLocalHost = "127.0.0.1";

}  // namespace

// With no gateways, wildcard filters cover every gateway; otherwise each gateway adds three
// filters, or four with commands, so {"g1"} without commands gives three.
std::vector<std::string> WatchFilters(const std::vector<std::string>& gateways, bool commands) {
  std::vector<std::string> filters;
  if (gateways.empty()) {
    filters = {"/orvex/device/control/+/TTMsg", "/iot/output/#", "/orvex/device/report/#"};
    if (commands) filters.push_back("/iot/input/#");
    return filters;
  }
  for (const auto& gateway : gateways) {
    filters.push_back("/orvex/device/control/" + gateway + "/TTMsg");
    filters.push_back("/iot/output/" + gateway);
    filters.push_back("/orvex/device/report/" + gateway + "/+");
    if (commands) filters.push_back("/iot/input/" + gateway);
  }
  return filters;
}

Watch::Watch(adapter::runtime::Executor loop, WatchSettings settings, WatchEvents events)
    : loop_(std::move(loop)), settings_(std::move(settings)), events_(std::move(events)) {}

// Only spawns the connect task, so it returns before any connection exists.
void Watch::start() { adapter::runtime::Spawn(loop_, connectUntilAccepted()); }

std::string Watch::where() const {
  return settings_.unixSocket.empty() ? std::string(kLocalHost) + ":" + std::to_string(adapter::mqtt::kBrokerPort)
                                      : settings_.unixSocket;
}

adapter::runtime::Task<> Watch::connectUntilAccepted() {
  adapter::mqtt::ClientOptions options;
  // Port 0 makes the connection take the host as the path of a local socket.
  options.host = settings_.unixSocket.empty() ? kLocalHost : settings_.unixSocket;
  options.port = settings_.unixSocket.empty() ? adapter::mqtt::kBrokerPort : 0;
  // The process id keeps the client ids of tracers running at once distinct; an MQTT broker drops
  // a client whose id a newer one takes.
  options.clientId = "iot-trace-" + std::to_string(::getpid());
  options.userName = adapter::mqtt::kUserName;
  options.password = settings_.password;
  // No-delay applies only to the TCP connection.
  options.tcpNoDelay = settings_.unixSocket.empty();

  adapter::mqtt::ConnectionEvents events;
  events.connected = [this](const std::string&) { adapter::runtime::Spawn(loop_, subscribe()); };
  events.lost = [this](const std::string&) {
    if (events_.state) events_.state(false);
    events_.notice("connection to " + where() + " lost, reconnecting");
  };
  events.message = [this](const std::string&, const adapter::mqtt::InboundView& view) {
    const adapter::mqtt::InboundMessage message = view.copy();
    // A message the tracer cannot make sense of must not end the watch.
    try {
      events_.message(message.topic, message.body);
    } catch (const std::exception& failure) {
      events_.notice("message on " + message.topic + " not understood: " + failure.what());
    }
  };
  for (;;) {
    // Either creation or connect can fail, and failed carries whichever error came first.
    auto [connection, failed] = adapter::mqtt::Connection::Create(loop_, options, events);
    if (connection) failed = co_await connection->connect();
    if (!failed) {
      connection_ = std::move(connection);
      // A connected event that came before connection_ was set skipped subscribing, so it is done
      // now.
      if (subscribeWaiting_) adapter::runtime::Spawn(loop_, subscribe());
      co_return;
    }
    events_.notice("cannot connect to " + where() + ": " + failed.text() + "; trying again");
    co_await adapter::runtime::Sleep(kConnectRetryPause);
  }
}

adapter::runtime::Task<> Watch::subscribe() {
  // Clean sessions: the subscriptions are made again after every connection.
  const auto connection = connection_;
  // The first connection's event may come before connect() has returned.
  subscribeWaiting_ = !connection;
  if (!connection) co_return;
  const auto filters = WatchFilters(settings_.gateways, settings_.commands);
  for (const auto& filter : filters) {
    const adapter::Error failed = co_await connection->subscribe(filter);
    // The first failed subscription ends the attempt, so state(true) is never reported for this
    // connection.
    if (failed) {
      events_.notice("subscribing to " + filter + " failed: " + failed.text());
      co_return;
    }
  }
  if (events_.state) events_.state(true);
  events_.notice("watching " + where() + " (" + std::to_string(filters.size()) + " subscriptions)");
}

}  // namespace iot_trace
