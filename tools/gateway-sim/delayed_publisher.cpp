/*
 * The constructor starts a worker thread, which is declared last so that every other member is
 * ready before it runs. schedule stamps each message due at now plus the fixed delay. The worker
 * publishes messages in order once each is due. The destructor sets the stop flag, wakes the
 * worker and joins it; anything still queued is then dropped.
 */
#include "gateway-sim/delayed_publisher.h"

namespace gateway_sim {

DelayedPublisher::DelayedPublisher(std::chrono::milliseconds delay, std::function<void(const Outgoing&)> publish)
    : delay_(delay), publish_(std::move(publish)), thread_([this] { run(); }) {}

DelayedPublisher::~DelayedPublisher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool DelayedPublisher::schedule(Outgoing message, TimePoint now) {
  {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kCapacity) return false;
    entries_.push_back({now + delay_, std::move(message)});
  }
  wake_.notify_one();
  return true;
}

void DelayedPublisher::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (entries_.empty()) {
      wake_.wait(lock);
      continue;
    }
    // Waking early, for a new entry or by chance, just loops and checks the time again.
    if (Clock::now() < entries_.front().due) {
      wake_.wait_until(lock, entries_.front().due);
      continue;
    }
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    // The lock is released while publishing so that schedule is never held up by a slow publish.
    lock.unlock();
    publish_(entry.message);
    lock.lock();
  }
}

}  // namespace gateway_sim
