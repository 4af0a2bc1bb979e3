// A body larger than any configuration can be is dropped before anything is
// copied of it: the library's buffer is the only one of its size. The
// program's allocations are watched for the one test here.
#include <atomic>
#include <cstdlib>
#include <new>

#include "adapter/lib/mqtt/delivery.h"
#include "mqtt_fixture.h"

namespace {

std::atomic<size_t> largestAllocation{0};

}  // namespace

void* operator new(std::size_t size) {
  size_t largest = largestAllocation.load(std::memory_order_relaxed);
  while (size > largest && !largestAllocation.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// The replacement pair takes its memory from malloc; inlined into callers,
// g++ 12 pairs the new-expression with this free and warns of a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace mqtt_testing {
namespace {

TEST_F(ConnectionServiceTest, ABodyOverTheLimitIsDroppedBeforeItIsCopied) {
  broker.start();
  const std::string prefix = uniquePrefix();
  ASSERT_TRUE(registerRunningClient(prefix, adapterSettings()));
  testing_support::MqttPeer platform(broker);
  platform.publish("/iot/input/gw9", std::string(adapter::mqtt::kMaxInboundBody + 1, 'x'));
  platform.publish("/iot/input/gw10", R"({"primative":"IotCtrl"})");

  largestAllocation = 0;  // what the platform's side needed is not the client's
  ASSERT_TRUE(waitDelivered(1, 30s));
  EXPECT_EQ(deliveries.all()[0].topic.ID, "gw10");
  EXPECT_EQ(logs.count(Level::Warn, "msg of topic:/iot/input/gw9 is too large, " +
                                        std::to_string(adapter::mqtt::kMaxInboundBody + 1) + " bytes (at most " +
                                        std::to_string(adapter::mqtt::kMaxInboundBody) + "), drop it"),
            1);
  EXPECT_LT(largestAllocation.load(), adapter::mqtt::kMaxInboundBody);
}

}  // namespace
}  // namespace mqtt_testing
