/*
 * Builds broker clients for the benchmark programs. BrokerFromEnvironment fills the password of
 * the default address through LoadSecret. ConnectClient is a coroutine run on the caller's
 * executor: it creates a Connection, awaits connect, then subscribes to each filter in order, and
 * stops at the first failure, returning a null connection with the error.
 */
#include "bench_client.h"

#include <asio/this_coro.hpp>

#include "gateway-sim/secrets.h"

namespace bench {

std::pair<BrokerAddress, adapter::Error> BrokerFromEnvironment() {
  BrokerAddress broker;
  adapter::Error error =
      gateway_sim::LoadSecret("", "IOT_ADAPTER_MQTT_PASSWORD", "IOT_ADAPTER_MQTT_PASSWORD_FILE", broker.password);
  // The address comes back together with the error, so callers check the error before connecting,
  // as rtt_probe does.
  return {broker, error};
}

adapter::runtime::Task<std::pair<std::shared_ptr<adapter::mqtt::Connection>, adapter::Error>> ConnectClient(
    BrokerAddress broker, std::string clientId, adapter::mqtt::ConnectionEvents events,
    std::vector<std::string> filters) {
  using Result = std::pair<std::shared_ptr<adapter::mqtt::Connection>, adapter::Error>;
  adapter::mqtt::ClientOptions options;  // the adapter's defaults
  options.host = broker.host;
  options.port = broker.port;
  options.clientId = clientId;
  options.userName = broker.user;
  options.password = broker.password;
  // Empty handlers stand in for missing ones, so the events never hold an empty std::function,
  // which throws std::bad_function_call when called.
  if (!events.connected) events.connected = [](const std::string&) {};
  if (!events.lost) events.lost = [](const std::string&) {};
  // The connection is created on the executor that runs this coroutine, so the client lives on the
  // caller's loop.
  const adapter::runtime::Executor loop = co_await asio::this_coro::executor;
  auto [connection, error] = adapter::mqtt::Connection::Create(loop, options, std::move(events));
  if (error) co_return Result{nullptr, error};
  const adapter::Error refused = co_await connection->connect();
  if (refused) co_return Result{nullptr, refused};
  for (const std::string& filter : filters) {
    const adapter::Error failed = co_await connection->subscribe(filter);
    // A failed subscribe drops an already connected client; the text names the filter, as in
    // "subscribe /bench/rtt/reply: ...".
    if (failed) co_return Result{nullptr, adapter::Error("subscribe " + filter + ": " + failed.text())};
  }
  co_return Result{connection, {}};
}

}  // namespace bench
