// Per sub-device figures of a watch: exchanges, the share answered, median
// and worst round trip, the last error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "iot-trace/exchange.h"

namespace iot_trace {

class Summary {
 public:
  // Counts queries only; control frames and events carry no round trip.
  void add(const Exchange& exchange);

  // A table of text, one row per sub-device, or one JSON object per line.
  std::string text() const;
  std::string json() const;

  struct Figures {
    std::string model;
    int exchanges = 0;
    int answered = 0;  // answered in time and decoded by the driver
    std::vector<double> rttMs;
    std::string lastError;
  };
  const std::map<std::pair<std::string, uint16_t>, Figures>& figures() const { return figures_; }

 private:
  std::map<std::pair<std::string, uint16_t>, Figures> figures_;
};

}  // namespace iot_trace
