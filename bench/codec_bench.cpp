// Cost of the message layer on the query path: packing a signed frame for a
// gateway, packing a breaker's status report, and decoding a gateway's
// sub-device configuration.
#include <benchmark/benchmark.h>

#include "adapter/lib/orvex/config.h"
#include "adapter/lib/orvex/json_encode.h"
#include "adapter/lib/protocol/reports.h"
#include "adapter/lib/protocol/sign/sign.h"
#include "adapter/lib/protocol/transfer_msg.h"

namespace {

using namespace adapter;

void PackSignedTransferMsg(benchmark::State& state) {
  // The key is set before the message is built, so the loop times only the packing.
  protocol::sign::SetKey("benchmark-key");
  auto msg = protocol::NewTransferMsg(12, 37, "0103000a0001a408");
  for (auto _ : state) {
    mqtt::Message message;
    // Each iteration packs into a fresh Message, and DoNotOptimize keeps the unused result from
    // being optimised away.
    auto packed = msg->PackMQTTMsg("gw-0001", message);
    benchmark::DoNotOptimize(packed);
  }
}
BENCHMARK(PackSignedTransferMsg);

void PackBreakerStatus(benchmark::State& state) {
  orvex::IOTStatus status;
  status.SubID.ID = 12;
  status.SPAirSwitchStatus = orvex::SinglePhaseAirSwitchStatus{1, false, 123456};
  auto msg = protocol::NewIOTStatus(true, status);
  for (auto _ : state) {
    mqtt::Message message;
    auto packed = msg->PackMQTTMsg("gw-0001", message);
    benchmark::DoNotOptimize(packed);
  }
}
BENCHMARK(PackBreakerStatus);

std::string configBody(int entries) {
  orvex::IOTConfigList list;
  for (int i = 0; i < entries; ++i) {
    list.List.push_back({static_cast<uint16_t>(i + 1), 3, "breaker " + std::to_string(i + 1), 2, 1,
                         "rtu://" + std::to_string(i + 1) + "?baud=9600"});
  }
  // Only the marshalled text is kept; Marshal's second value is ignored.
  return orvex::Marshal(list).first;
}

void DecodeConfigList64(benchmark::State& state) {
  // The 64-entry body is made once, outside the loop, so only Unpack is timed.
  const std::string body = configBody(64);
  for (auto _ : state) {
    orvex::IOTConfigList list;
    auto error = list.Unpack(body);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(list.List.data());
  }
  // Bytes processed are iterations times body size, so the report shows decoding throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(DecodeConfigList64);

}  // namespace

BENCHMARK_MAIN();
