// Holds answers back for a fixed delay, as a slow field bus would, and
// hands them to the publisher from a timer thread of its own so that the
// thread receiving frames never waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "gateway-sim/device_model.h"
#include "gateway-sim/simulator.h"

namespace gateway_sim {

class DelayedPublisher {
 public:
  // Answers held at once; beyond this one is refused rather than memory grown.
  static constexpr size_t kCapacity = 1 << 20;

  DelayedPublisher(std::chrono::milliseconds delay, std::function<void(const Outgoing&)> publish);
  ~DelayedPublisher();
  DelayedPublisher(const DelayedPublisher&) = delete;
  DelayedPublisher& operator=(const DelayedPublisher&) = delete;

  // False when the queue is full (the answer is lost).
  bool schedule(Outgoing message, TimePoint now = Clock::now());

 private:
  void run();

  struct Entry {
    TimePoint due;
    Outgoing message;
  };

  const std::chrono::milliseconds delay_;
  std::function<void(const Outgoing&)> publish_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // With one fixed delay the due times come in order: a plain queue will do.
  std::deque<Entry> entries_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace gateway_sim
