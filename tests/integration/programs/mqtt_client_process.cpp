// Runs clients of the connection service until the process is killed, so tests
// can see what the broker does when a client process dies.
//
//   mqtt_client_process PORT PREFIX COUNT STATE_TOPIC HELLO_BODY WILL_BODY...
//
// The broker password comes from MQTT_TEST_PASSWORD. Client 0 publishes
// HELLO_BODY on STATE_TOPIC after connecting and leaves the last WILL_BODY as
// its will; all retained.
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <cstdlib>
#include <iostream>
#include <string>

#include "adapter/lib/mqtt/publish_queue.h"
#include "adapter/lib/mqtt/service.h"

namespace {

adapter::runtime::Task<adapter::RetCode> IgnoreMessage(adapter::topic::Value&, const std::string&) {
  co_return adapter::kRetOK;
}

adapter::runtime::Task<> Register(adapter::mqtt::service& connections, std::string prefix, int count,
                                  adapter::mqtt::MQTTInfo settings) {
  co_await connections.RegisterSubscribeHandler(prefix, count, IgnoreMessage, settings);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::cerr << "usage: mqtt_client_process PORT PREFIX COUNT STATE_TOPIC HELLO_BODY WILL_BODY...\n";
    return 2;
  }
  const char* password = std::getenv("MQTT_TEST_PASSWORD");

  adapter::mqtt::MQTTInfo settings;
  settings.Host = "127.0.0.1";
  settings.Port = std::stoi(argv[1]);
  const std::string topic = argv[4];
  settings.Hello.push_back({topic, argv[5], true});
  for (int i = 6; i < argc; ++i) settings.Will.push_back({topic, argv[i], true});

  asio::io_context loop(1);
  const auto keepRunning = asio::make_work_guard(loop);
  adapter::mqtt::PublishQueue queue;
  adapter::mqtt::service connections(loop.get_executor(), queue, password != nullptr ? password : "");
  adapter::runtime::Spawn(loop.get_executor(), Register(connections, argv[2], std::stoi(argv[3]), settings));
  loop.run();
}
