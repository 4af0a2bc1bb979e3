// The adapter's metrics page in the Prometheus text format: the broker
// connection, the gateways and their sub-devices, the per-gateway query
// counts, the answer times, the queues and drops, then the process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapter/lib/metrics/histogram.h"
#include "adapter/lib/metrics/process.h"
#include "iot/health/snapshot.h"

namespace iot::health {

// Buckets of the query-to-answer time, in seconds: answers come within
// milliseconds on a healthy bus and never later than the 4 s wait.
std::vector<double> AnswerSecondsBounds();

std::string RenderMetrics(const AdapterState& state, const adapter::metrics::Histogram& answerSeconds,
                          const std::optional<adapter::metrics::ProcessFigures>& process);

}  // namespace iot::health
