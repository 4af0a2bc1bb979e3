// Everything the observer hears on the broker, time-stamped on arrival by the
// network thread and kept raw; decoding waits until the run is over so that
// the observer takes as little CPU as possible from the processes measured.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

enum class HeardKind { frame, status, envReport, config, appState, answer, other };

struct Heard {
  Clock::time_point at;
  HeardKind kind = HeardKind::other;
  std::string topic;
  std::string body;
};

// The kind by the topic: a device answer on /iot/output/GW, else by the last
// segment.
HeardKind KindOfTopic(const std::string& topic);

class BusLog {
 public:
  void append(std::string topic, std::string body);

  // Messages the adapter published (frames and reports) so far, and when the
  // last of them arrived.
  size_t adapterOutputs() const;
  Clock::time_point lastAdapterOutput() const;
  size_t count(HeardKind kind) const;
  // The arrival of the first "online" state message after `after`, if any.
  std::optional<Clock::time_point> onlineStateAfter(Clock::time_point after) const;

  std::vector<Heard> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Heard> heard_;
  size_t adapterOutputs_ = 0;
  size_t counts_[7] = {};
  Clock::time_point lastAdapterOutput_{};
};

}  // namespace bench
