/*
 * Renders the adapter's state and the answer-time histogram as one Prometheus text page, written
 * through an Exposition by a coroutine. The page is written in a fixed order: the broker and
 * gateway-count singles, the sub-device family, each row of kGatewayFamilies, the histogram, the
 * queue and drop figures, then the optional process figures. Each per-gateway loop goes through
 * EveryGateway, which hands the loop back after every kGatewaysPerTurn gateways. One family's
 * samples can therefore span several turns, and the caller's state and histogram must not change
 * until the task ends.
 */
#include "iot/health/metrics_page.h"

#include <functional>

namespace iot::health {
namespace {

using adapter::metrics::Exposition;
using adapter::metrics::Type;

using adapter::runtime::Task;

// One sample per gateway, labelled with its id; `write` writes a gateway's.
Task<> EveryGateway(const AdapterState& state, const std::function<void(const GatewayState&)>& write) {
  // The count runs over the whole list. With 1200 gateways and 500 per turn, it yields after the
  // 500th and the 1000th gateway, not after the last 200. With no gateways it never yields.
  size_t written = 0;
  for (const GatewayState& gateway : state.gateways) {
    write(gateway);
    // The yield comes after `write`, so a gateway's samples are complete before other work runs.
    // Each call starts again at zero, so six calls over 1200 gateways yield 12 times in all.
    if (++written % kGatewaysPerTurn == 0) co_await adapter::runtime::Yield();
  }
}

// A family with one sample per gateway, read from its state.
struct GatewayFamily {
  const char* name;
  Type type;
  const char* help;
  // A plain function pointer: the table's captureless lambdas convert to it, which lets
  // kGatewayFamilies be constexpr.
  uint64_t (*value)(const GatewayState& gateway);
};

// The row order is the order the families appear on the page. A new per-gateway figure needs only
// a row here. Its getter returns uint64_t, so size_t fields such as sendQueueFrames are widened.
constexpr GatewayFamily kGatewayFamilies[] = {
    {"iot_adapter_queries_total", Type::counter, "Query frames sent that wait for an answer.",
     [](const GatewayState& g) -> uint64_t { return g.counts.queries; }},
    {"iot_adapter_answers_total", Type::counter, "Answers matched to a waiting query.",
     [](const GatewayState& g) -> uint64_t { return g.counts.answers; }},
    {"iot_adapter_answer_timeouts_total", Type::counter, "Waits for an answer that ended after 4 s without one.",
     [](const GatewayState& g) -> uint64_t { return g.counts.answerTimeouts; }},
    {"iot_adapter_commands_total", Type::counter, "Platform commands (IotCtrl) received.",
     [](const GatewayState& g) -> uint64_t { return g.counts.commands; }},
    {"iot_adapter_send_queue_frames", Type::gauge, "Frames waiting in the gateway's send queue.",
     [](const GatewayState& g) -> uint64_t { return g.sendQueueFrames; }},
};

Task<> PerGateway(Exposition& out, const AdapterState& state, const GatewayFamily& family) {
  // The family is announced once, before its samples. With no gateways it is announced with no
  // samples.
  out.family(family.name, family.type, family.help);
  co_await EveryGateway(state, [&](const GatewayState& gateway) {
    // The gateway's id is the only label, so two gateways with the same id would give duplicate
    // series.
    out.sample(family.name, {{"gateway", gateway.id}}, family.value(gateway));
  });
}

Task<> EveryGatewayFamily(Exposition& out, const AdapterState& state) {
  // Each family finishes all its gateways before the next one starts, so a family's samples stay
  // together on the page.
  for (const GatewayFamily& family : kGatewayFamilies) co_await PerGateway(out, state, family);
}

Task<> SubDevicesPerGateway(Exposition& out, const AdapterState& state) {
  out.family("iot_adapter_sub_devices", Type::gauge, "Configured sub-devices by gateway and state.");
  co_await EveryGateway(state, [&](const GatewayState& gateway) {
    // Each gateway gets two samples under one name, told apart by the state label. Their sum is
    // the gateway's sub-devices that have a record.
    out.sample("iot_adapter_sub_devices", {{"gateway", gateway.id}, {"state", "online"}}, gateway.subDevicesOnline);
    out.sample("iot_adapter_sub_devices", {{"gateway", gateway.id}, {"state", "offline"}}, gateway.subDevicesOffline);
  });
}

}  // namespace

// The ten upper bounds rise from 5 ms to the 4 s wait, in increasing order.
std::vector<double> AnswerSecondsBounds() { return {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2, 4}; }

Task<std::string> RenderMetrics(const AdapterState& state, const adapter::metrics::Histogram& answerSeconds,
                                std::optional<adapter::metrics::ProcessFigures> process) {
  Exposition out;
  // The braced uint64_t{} gives every single the same 64-bit unsigned type and refuses a narrowing
  // conversion at compile time.
  out.single("iot_adapter_broker_connected", Type::gauge, "1 while the adapter is connected to the broker.",
             uint64_t{state.connected ? 1u : 0u});
  out.single("iot_adapter_broker_connections_total", Type::counter,
             "Connections to the broker the broker accepted, reconnections included.", state.connections);
  out.single("iot_adapter_gateways", Type::gauge, "Gateways the adapter has a control block for.",
             uint64_t{state.gateways.size()});

  // The per-gateway families are written by functions of this file, not by
  // lambdas or loops here: g++ 12 warns (-Wsubobject-linkage) of a value of
  // this file's own types that a coroutine with linkage keeps across a co_await.
  co_await SubDevicesPerGateway(out, state);
  // This runs after the sub-device family and before the histogram; the order is part of the page
  // layout.
  co_await EveryGatewayFamily(out, state);
  out.histogram("iot_adapter_answer_seconds", "Time from a query frame to its answer, all gateways.", answerSeconds);

  out.single("iot_adapter_inbound_backlog_messages", Type::gauge, "Received messages waiting for their handling.",
             uint64_t{state.inboundBacklog});
  out.single("iot_adapter_inbound_dropped_total", Type::counter, "Received messages dropped: the backlog was full.",
             state.inboundDropped);
  out.single("iot_adapter_publish_queue_messages", Type::gauge, "Messages waiting to be published.",
             uint64_t{state.publishQueue});
  out.single("iot_adapter_publish_dropped_total", Type::counter, "Messages dropped: the publish queue stayed full.",
             state.publishDropped);
  out.single("iot_adapter_log_lines_dropped_total", Type::counter, "Log lines dropped: standard error was not taken.",
             state.logLinesDropped);
  // Without process figures the page ends after the dropped log lines.
  if (process) adapter::metrics::WriteProcessMetrics(out, *process);
  // take() hands back the text the Exposition built.
  co_return out.take();
}

}  // namespace iot::health
