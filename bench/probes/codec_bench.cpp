// Cost of the message layer on the query path: packing a signed frame for a
// gateway, packing a breaker's status report, and decoding a gateway's
// sub-device configuration; and what a command padded with members no record
// knows costs per byte as their number grows.
#include <benchmark/benchmark.h>

#include "adapter/lib/mqtt/body_primitive.h"
#include "adapter/lib/orvex/config.h"
#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/orvex/json_encode.h"
#include "adapter/lib/protocol/reports.h"
#include "adapter/lib/protocol/sign/sign.h"
#include "adapter/lib/protocol/transfer_msg.h"

namespace {

using namespace adapter;

void PackSignedTransferMsg(benchmark::State& state) {
  const protocol::sign::Signer signer("benchmark-key");
  auto msg = protocol::NewTransferMsg(signer, 12, 37, "0103000a0001a408");
  for (auto _ : state) {
    mqtt::Message message;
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
  return orvex::Marshal(list).first;
}

void DecodeConfigList64(benchmark::State& state) {
  const std::string body = configBody(64);
  for (auto _ : state) {
    orvex::IOTConfigList list;
    auto error = list.Unpack(body);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(list.List.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(DecodeConfigList64);

// A breaker command followed by `keys` members no record knows.
std::string commandWithUnknownKeys(int64_t keys) {
  std::string body = R"({"primative":"IotCtrl","id":12,"singlePhaseAS":{"switch":1})";
  for (int64_t k = 0; k < keys; ++k) body += ",\"unknown" + std::to_string(k) + "\":0";
  return body + "}";
}

// The whole inbound decoding of a command: its primitive, then its record.
// Bytes per second stay flat as the keys grow when decoding is linear.
void DecodeCommandWithUnknownKeys(benchmark::State& state) {
  const std::string body = commandWithUnknownKeys(state.range(0));
  for (auto _ : state) {
    auto primitive = mqtt::primitiveFromBody(body);
    orvex::IOTCtrl ctrl;
    auto error = ctrl.Unpack(body);
    benchmark::DoNotOptimize(primitive);
    benchmark::DoNotOptimize(error);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(DecodeCommandWithUnknownKeys)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
