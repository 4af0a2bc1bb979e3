// What applying a gateway's sub-device list costs as the list grows, up to the
// 65,536 ids a list can name: the loop stands still while it is applied. Each
// case applies one list to a gateway block through the device core, with the
// vendor registry's breaker driver for every entry; every report the list
// causes leaves through a publish queue that drops it.
//
//   config_bench --benchmark_filter=ApplyConfig
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <memory>
#include <string>

#include "adapter/lib/log/log.h"
#include "adapter/lib/mqtt/publish_queue.h"
#include "adapter/lib/orvex/config.h"
#include "iot/device/dcb.h"
#include "iot/device/new_product.h"

namespace {

using adapter::orvex::IOTConfigList;

enum class Order { ascending, descending };

IOTConfigList Breakers(int count, Order order, const std::string& name) {
  IOTConfigList list;
  list.List.reserve(count);
  for (int n = 0; n < count; ++n) {
    const int id = order == Order::ascending ? n : count - 1 - n;
    list.List.push_back({static_cast<uint16_t>(id), 1, name, 8, 1, "modbus://1"});
  }
  return list;
}

// A gateway block on a loop of its own, publishing into nothing.
class Gateway {
 public:
  Gateway() {
    adapter::log::SetLevel(adapter::log::Level::Error);  // a warn line per report would be the cost measured
    queue_.setPublisher(
        this, [](const adapter::mqtt::Message&) { return true; }, nullptr);
    block_ = iot::device::dcb::newDeviceControlBlock(
        iot::device::Context{loop_.get_executor(), queue_, signer_, iot::device::newProduct}, "gw-bench");
  }
  ~Gateway() { queue_.removePublisher(this); }

  void apply(const IOTConfigList& list) {
    bool done = false;
    asio::co_spawn(loop_, block_->applyConfig(list), [&](std::exception_ptr, adapter::RetCode) { done = true; });
    while (!done) loop_.run_one();
  }
  size_t size() const { return block_->subSnapshot()->size(); }

 private:
  asio::io_context loop_{1};
  adapter::mqtt::PublishQueue queue_;
  const adapter::protocol::sign::Signer signer_{"bench-key-001"};
  std::shared_ptr<iot::device::dcb> block_;
};

// A list of new ids, in the order given.
void ApplyNewList(benchmark::State& state, Order order) {
  const IOTConfigList list = Breakers(static_cast<int>(state.range(0)), order, "b");
  for (auto _ : state) {
    state.PauseTiming();
    auto gateway = std::make_unique<Gateway>();
    state.ResumeTiming();
    gateway->apply(list);
    state.PauseTiming();
    if (gateway->size() != list.List.size()) state.SkipWithError("not every sub-device was made");
    gateway.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same list again: every entry is compared and kept.
void ApplySameListAgain(benchmark::State& state) {
  const IOTConfigList list = Breakers(static_cast<int>(state.range(0)), Order::ascending, "b");
  Gateway gateway;
  gateway.apply(list);
  for (auto _ : state) gateway.apply(list);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Half the ids removed, the other half renamed (replaced).
void ApplyHalfRemovedHalfChanged(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const IOTConfigList full = Breakers(count, Order::ascending, "b");
  IOTConfigList half;
  for (const auto& entry : full.List) {
    if (entry.ID % 2 == 0) half.List.push_back({entry.ID, 1, "renamed", 8, 1, "modbus://1"});
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto gateway = std::make_unique<Gateway>();
    gateway->apply(full);
    state.ResumeTiming();
    gateway->apply(half);
    state.PauseTiming();
    gateway.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void ApplyConfigAscending(benchmark::State& state) { ApplyNewList(state, Order::ascending); }
void ApplyConfigDescending(benchmark::State& state) { ApplyNewList(state, Order::descending); }
void ApplyConfigSameAgain(benchmark::State& state) { ApplySameListAgain(state); }
void ApplyConfigHalfRemovedHalfChanged(benchmark::State& state) { ApplyHalfRemovedHalfChanged(state); }

constexpr int kSmall = 1024;
constexpr int kLargest = 65536;
BENCHMARK(ApplyConfigAscending)->RangeMultiplier(4)->Range(kSmall, kLargest)->Unit(benchmark::kMillisecond);
BENCHMARK(ApplyConfigDescending)->RangeMultiplier(4)->Range(kSmall, kLargest)->Unit(benchmark::kMillisecond);
BENCHMARK(ApplyConfigSameAgain)->RangeMultiplier(4)->Range(kSmall, kLargest)->Unit(benchmark::kMillisecond);
BENCHMARK(ApplyConfigHalfRemovedHalfChanged)
    ->RangeMultiplier(4)
    ->Range(kSmall, kLargest)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
