// The adapter's metrics page in the Prometheus text format: the broker
// connection, the gateways and their sub-devices, the per-gateway query
// counts, the answer times, the queues and drops, then the process. A large
// building's page takes tens of milliseconds to write, so it is written in
// turns: the loop runs whatever else is ready after every few hundred
// gateways, and a command waits for a turn, not for the page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapter/lib/metrics/histogram.h"
#include "adapter/lib/metrics/process.h"
#include "adapter/lib/runtime/task.h"
#include "iot/health/snapshot.h"

namespace iot::health {

// Buckets of the query-to-answer time, in seconds: answers come within
// milliseconds on a healthy bus and never later than the 4 s wait.
std::vector<double> AnswerSecondsBounds();

// `state` and `answerSeconds` must stay as they are until the page is done.
adapter::runtime::Task<std::string> RenderMetrics(const AdapterState& state,
                                                  const adapter::metrics::Histogram& answerSeconds,
                                                  std::optional<adapter::metrics::ProcessFigures> process);

}  // namespace iot::health
