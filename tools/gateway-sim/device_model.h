// What every simulated field device offers the gateway: an answer to a query
// frame and the effect of a control frame. Models are used from one thread at
// a time (the one that delivers the broker's messages), so they hold no locks.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "adapter/lib/system/utils/hex.h"

namespace gateway_sim {

using adapter::utils::Bytes;
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

struct Answer {
  Bytes frame;
  // The query also changed the device (a write sent as a query is echoed).
  bool applied = false;
};

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;

  // The device's answer to a frame that expects one; nothing when the frame
  // is not for this device or not one it understands.
  virtual std::optional<Answer> answer(const Bytes& frame, TimePoint now) = 0;

  // Applies a frame sent without waiting for an answer; false when the
  // device does not understand it.
  virtual bool apply(const Bytes& frame, TimePoint now) = 0;

  // Breaks the answer's check bytes the way a noisy bus would.
  virtual void corrupt(Bytes& answer) const {
    if (!answer.empty()) answer.back() ^= 0xFF;
  }

  // A short human text of the state, for the live log ("on", "position 40%").
  virtual std::string describe(TimePoint now) = 0;
};

}  // namespace gateway_sim
