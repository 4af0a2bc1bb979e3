/*
 * Builds broker settings for the benchmark tools, and opens an adapter MQTT connection that is
 * connected and subscribed before it is handed back.
 */
#include "bench_client.h"

#include "gateway-sim/secrets.h"

namespace bench {

std::pair<BrokerAddress, adapter::Error> BrokerFromEnvironment() {
  BrokerAddress broker;
  // The address is returned together with the error, so callers must check the error before they
  // use the password.
  adapter::Error error =
      gateway_sim::LoadSecret("", "IOT_ADAPTER_MQTT_PASSWORD", "IOT_ADAPTER_MQTT_PASSWORD_FILE", broker.password);
  return {broker, error};
}

std::pair<std::shared_ptr<adapter::mqtt::Connection>, adapter::Error> ConnectClient(
    const BrokerAddress& broker, const std::string& clientId, adapter::mqtt::ConnectionEvents events,
    const std::vector<std::string>& filters) {
  adapter::mqtt::ClientOptions options;  // the adapter's defaults
  options.host = broker.host;
  options.port = broker.port;
  options.clientId = clientId;
  options.userName = broker.user;
  options.password = broker.password;
  // Unset event handlers become no-ops, so the connection always gets a callable for each of the
  // two events.
  if (!events.connected) events.connected = [](const std::string&) {};
  if (!events.lost) events.lost = [](const std::string&) {};
  auto [connection, error] = adapter::mqtt::Connection::Create(options, std::move(events));
  if (error) return {nullptr, error};
  if (adapter::Error failed = connection->connect()) return {nullptr, failed};
  for (const std::string& filter : filters) {
    // The first filter that fails ends the loop. Its error names that filter, and the connection
    // is dropped.
    if (adapter::Error failed = connection->subscribe(filter)) {
      return {nullptr, adapter::Error("subscribe " + filter + ": " + failed.text())};
    }
  }
  return {connection, {}};
}

}  // namespace bench
