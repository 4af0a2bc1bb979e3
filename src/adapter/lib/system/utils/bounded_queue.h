// A bounded first-in first-out queue shared between threads: blocking put,
// timed take, and a non-blocking tryPut where a writer must not wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace adapter::utils {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Waits for room. Returns false (dropping the item) once the queue is closed.
  bool put(T item) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }

  // Never waits: false when full or closed, and then `item` is left as it was.
  bool tryPut(T&& item) {
    std::lock_guard lock(mutex_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }
  bool tryPut(const T& item) { return tryPut(T(item)); }

  // Waits until an item is there.
  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return popLocked();
  }

  // Waits at most `timeout`; nothing on time-out or when closed and empty.
  template <class Rep, class Period>
  std::optional<T> takeFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    notEmpty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
    return popLocked();
  }

  // Waits at most `timeout` for an item without taking it; false on time-out
  // or when closed.
  template <class Rep, class Period>
  bool waitForItemFor(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mutex_);
    notEmpty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
    return !items_.empty();
  }

  // Waits until an item is there, the deadline passes, or wake() has been
  // called since wakeCount() returned `seenWakeups` (so a wake between reading
  // the deadline and starting the wait is not lost).
  template <class Clock, class Duration>
  std::optional<T> takeUntil(std::chrono::time_point<Clock, Duration> deadline, uint64_t seenWakeups) {
    std::unique_lock lock(mutex_);
    notEmpty_.wait_until(lock, deadline, [&] { return closed_ || !items_.empty() || wakeups_ != seenWakeups; });
    return popLocked();
  }

  uint64_t wakeCount() const {
    std::lock_guard lock(mutex_);
    return wakeups_;
  }

  // Interrupts the waits of takeUntil, e.g. because the caller's deadline moved.
  void wake() {
    std::lock_guard lock(mutex_);
    ++wakeups_;
    notEmpty_.notify_all();
  }

  std::optional<T> tryTake() {
    std::lock_guard lock(mutex_);
    return popLocked();
  }

  // Discards the items and wakes every waiter; later puts are refused.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  size_t capacity() const { return capacity_; }

 private:
  std::optional<T> popLocked() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return item;
  }

  const size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<T> items_;
  bool closed_ = false;
  uint64_t wakeups_ = 0;
};

}  // namespace adapter::utils
