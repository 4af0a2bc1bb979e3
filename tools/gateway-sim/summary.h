// What the simulator has done so far, counted from the thread that answers
// and read from the one that prints.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace gateway_sim {

struct Counters {
  std::atomic<uint64_t> answered{0};   // queries answered
  std::atomic<uint64_t> commands{0};   // control frames applied to a device
  std::atomic<uint64_t> dropped{0};    // queries left unanswered on purpose
  std::atomic<uint64_t> corrupted{0};  // answers sent with broken check bytes
  std::atomic<uint64_t> badTokens{0};  // transfer messages with a wrong token
  std::atomic<uint64_t> unknown{0};    // frames no simulated device understood
  std::atomic<uint64_t> configs{0};    // configurations published
};

// One compact line, e.g. "answered=12 commands=1 dropped=0 corrupted=0
// bad_tokens=0 unknown=0 configs=2".
std::string FormatSummary(const Counters& counters);

}  // namespace gateway_sim
