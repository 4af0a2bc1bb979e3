// Pairs what crosses the broker into exchanges: each query the adapter sends a
// gateway with the gateway's answer (same gateway, same request index), each
// decoded answer with the report the adapter publishes for it, and tells why
// when one of them does not come.
//
// The adapter's runner serves a gateway one frame at a time: it publishes a
// query, waits up to 4 s for its answer, publishes the report, and only then
// takes the next frame. So a new frame for a gateway also ends whatever the
// previous one still waited for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "adapter/lib/orvex/config.h"
#include "iot-trace/exchange.h"
#include "iot-trace/sub_device.h"

namespace iot_trace {

using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

struct TrackerTiming {
  Clock::duration answerWait = std::chrono::seconds(4);  // the adapter's wait for an answer
  Clock::duration reportWait = std::chrono::seconds(2);  // from an answer to its report
  // Queries of a sub-device this soon after a control frame for it follow
  // that command (the longest series ends 14 s after the command).
  Clock::duration followUpWindow = std::chrono::seconds(16);
  Clock::duration lateAnswerMemory = std::chrono::seconds(60);
};

class Tracker {
 public:
  using Sink = std::function<void(const Exchange&)>;

  explicit Tracker(Sink sink, TrackerTiming timing = {});

  // A sub-device list for `gateway`, from the broker or a saved body.
  void configure(const std::string& gateway, const adapter::orvex::IOTConfigList& list, WallClock::time_point wall);
  // A message seen on the broker.
  void take(const std::string& topic, const std::string& body, Clock::time_point now, WallClock::time_point wall);
  // Ends the waits that are over by `now`.
  void expire(Clock::time_point now);
  // The sub-device of `gateway`'s last list, or nullptr.
  const SubDevice* subDevice(const std::string& gateway, uint16_t id) const;

 private:
  struct Open {
    Exchange exchange;
    Clock::time_point seen;
  };
  struct AwaitingReport {
    Exchange exchange;
    Clock::time_point deadline;
    bool environment = false;
    bool statusSeen = false;
  };
  struct Gateway {
    bool configured = false;
    std::map<uint16_t, std::shared_ptr<const SubDevice>> devices;
    std::map<int, Open> open;  // by request index
    std::optional<AwaitingReport> awaiting;
    std::map<uint16_t, Clock::time_point> lastControl;
    std::map<int, Clock::time_point> givenUp;  // request indices whose wait ended, for late answers
  };

  void frameSent(const std::string& gateway, const std::string& body, Clock::time_point now,
                 WallClock::time_point wall);
  void answerSeen(const std::string& gateway, const std::string& body, Clock::time_point now,
                  WallClock::time_point wall);
  void statusReported(const std::string& gateway, const std::string& body, WallClock::time_point wall);
  void readingsReported(const std::string& gateway);
  void giveUp(Gateway& gateway, int index, Clock::time_point now);
  void reportMissing(Gateway& gateway);
  // A line of `kind` about `gateway` (and sub-device `id`), seen at `wall`.
  Exchange event(Kind kind, const std::string& gateway, std::optional<uint16_t> id, WallClock::time_point wall) const;
  const SubDevice* device(const Gateway& gateway, uint16_t id) const;

  Sink sink_;
  TrackerTiming timing_;
  std::map<std::string, Gateway> gateways_;
};

}  // namespace iot_trace
