/*
 * Keeps per-sub-device figures from query exchanges, keyed by gateway and id. It prints them as a
 * text table or as one JSON line per sub-device. add counts exchanges and decoded answers, keeps
 * the latest round-trip times up to a cap, and remembers the last error. text and json compute
 * median and worst from those times on each call.
 */
#include "iot-trace/summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "iot-trace/median.h"

namespace iot_trace {
namespace {

// Enough round trips for a stable median over a day of one-minute polls.
constexpr size_t kKeptRoundTrips = 4096;

double Worst(std::vector<double> values) { return *std::max_element(values.begin(), values.end()); }

// A figure in milliseconds, or null without round trips.
nlohmann::ordered_json Figure(const std::vector<double>& values, double (*statistic)(std::vector<double>)) {
  // Null when there are no times, since Median and Worst read at least one element.
  return values.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(statistic(values));
}

}  // namespace

void Summary::add(const Exchange& exchange) {
  // Only queries with a sub-device id are counted.
  if (!exchange.isQuery() || !exchange.id) return;
  Figures& figures = figures_[{exchange.gateway, *exchange.id}];
  if (!exchange.model.empty()) figures.model = exchange.model;
  ++figures.exchanges;
  if (exchange.decoded) {
    ++figures.answered;
    if (exchange.rttMs) {
      // Once 4096 times are held, the oldest is dropped before the new one is added, so median and
      // worst cover the latest 4096.
      if (figures.rttMs.size() == kKeptRoundTrips) figures.rttMs.erase(figures.rttMs.begin());
      figures.rttMs.push_back(*exchange.rttMs);
    }
  }
  if (exchange.failed()) figures.lastError = exchange.error;
}

std::string Summary::text() const {
  std::string table = fmt::format("{:<20} {:>5} {:<14} {:>9} {:>8} {:>10} {:>10}  {}\n", "gateway", "id", "model",
                                  "exchanges", "answered", "median", "worst", "last error");
  for (const auto& [key, figures] : figures_) {
    // Share of exchanges answered, as a percent; for example, 3 of 4 gives 75%.
    const double share = figures.exchanges ? 100.0 * figures.answered / figures.exchanges : 0;
    const std::string median = figures.rttMs.empty() ? "-" : fmt::format("{:.1f} ms", Median(figures.rttMs));
    const std::string worst = figures.rttMs.empty() ? "-" : fmt::format("{:.1f} ms", Worst(figures.rttMs));
    table +=
        fmt::format("{:<20} {:>5} {:<14} {:>9} {:>7.0f}% {:>10} {:>10}  {}\n", key.first, key.second, figures.model,
                    figures.exchanges, share, median, worst, figures.lastError.empty() ? "-" : figures.lastError);
  }
  return table;
}

std::string Summary::json() const {
  std::string lines;
  for (const auto& [key, figures] : figures_) {
    nlohmann::ordered_json line{
        {"kind", "summary"},      {"gateway", key.first},           {"id", key.second},
        {"model", figures.model}, {"exchanges", figures.exchanges}, {"answered", figures.answered}};
    line["median_ms"] = Figure(figures.rttMs, Median);
    line["worst_ms"] = Figure(figures.rttMs, Worst);
    if (figures.lastError.empty()) {
      line["last_error"] = nullptr;
    } else {
      line["last_error"] = figures.lastError;
    }
    lines += line.dump() + "\n";
  }
  return lines;
}

}  // namespace iot_trace
