// A received message on its whole way in: the size check, the topic, the
// primitive taken from the body, and the adapter's core, which decodes the
// body and acts on it (configures gateways, queues frames, matches answers).
// The input is the topic, a newline, then the body. Each input runs on a loop
// of its own until the core would wait; what it published is dropped.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "adapter/lib/mqtt/callbacks.h"
#include "adapter/lib/mqtt/delivery.h"
#include "adapter/lib/mqtt/publish_queue.h"
#include "adapter/lib/runtime/task.h"
#include "fuzz_support.h"
#include "iot/device/service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = fuzz::QuietLog();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t newline = text.find('\n');
  const std::string topic(text.substr(0, newline));
  const std::string body(newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1));
  if (body.size() > adapter::mqtt::kMaxInboundBody) return 0;

  asio::io_context loop(1);
  adapter::mqtt::PublishQueue published;
  static const adapter::protocol::sign::Signer signer("fuzz-key-0001");
  auto core =
      std::make_unique<iot::device::service>(iot::device::Context{loop.get_executor(), published, signer, nullptr});
  const adapter::mqtt::MqMsgHandler handler = [&core](adapter::topic::Value& value, const std::string& received) {
    return core->mqMessageHandler(value, received);
  };
  adapter::runtime::Spawn(loop.get_executor(), adapter::mqtt::brokerMessageHandler(handler, topic, body));
  loop.poll();
  // Timers go with the core while the loop still exists; the suspended
  // coroutines go with the loop, before the queue they may wait on.
  core.reset();
  return 0;
}
