// A bounded first-in first-out queue between coroutines of one loop. A
// producer finding it full waits; waiting producers are admitted strictly in
// the order they came, each as soon as a place is free, so none is ever
// overtaken. Not for use across threads: every caller runs on the same loop.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <utility>

#include "adapter/lib/runtime/ring_queue.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/runtime/wakeup.h"

namespace adapter::runtime {

template <class T>
class AsyncQueue {
 public:
  explicit AsyncQueue(size_t capacity) : capacity_(capacity) {}
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  // Waits for a place behind every producer already waiting. The queue must
  // outlive its waiters.
  Task<> put(T item) {
    if (producers_.empty() && items_.size() < capacity_) {
      push(std::move(item));
      co_return;
    }
    Producer self(std::move(item));
    Listed<Producer> listed(producers_, &self);
    while (!self.admitted) co_await self.wakeup.wait();
  }

  // Never waits: false when full or when producers are waiting.
  bool tryPut(T& item) {
    if (!producers_.empty() || items_.size() >= capacity_) return false;
    push(std::move(item));
    return true;
  }

  // Waits until an item is there.
  Task<T> take() {
    while (items_.empty()) {
      Consumer self;
      Listed<Consumer> listed(consumers_, &self);
      co_await self.wakeup.wait();
    }
    co_return pop();
  }

  std::optional<T> tryTake() {
    if (items_.empty()) return std::nullopt;
    return pop();
  }

  size_t size() const { return items_.size(); }
  size_t capacity() const { return capacity_; }
  // Producers waiting for a place.
  size_t waiting() const { return producers_.size(); }

 private:
  struct Waiter {
    Wakeup wakeup;
    bool listed = true;
  };
  struct Producer : Waiter {
    explicit Producer(T&& value) : item(std::move(value)) {}
    T item;
    bool admitted = false;
  };
  struct Consumer : Waiter {};

  // Lists a waiter for as long as it waits; unlists it when its frame ends
  // (also when the loop is torn down), unless a wake-up did so first.
  template <class W>
  struct Listed {
    Listed(std::list<W*>& list, W* waiter) : list(list), waiter(waiter), at(list.insert(list.end(), waiter)) {}
    ~Listed() {
      if (waiter->listed) list.erase(at);
    }
    std::list<W*>& list;
    W* waiter;
    typename std::list<W*>::iterator at;
  };

  template <class W>
  static W* unlistFirst(std::list<W*>& list) {
    W* first = list.front();
    list.pop_front();
    first->listed = false;
    return first;
  }

  void push(T&& item) {
    items_.push_back(std::move(item));
    if (!consumers_.empty()) unlistFirst(consumers_)->wakeup.notify();
  }

  T pop() {
    T item = std::move(items_.front());
    items_.pop_front();
    admitFirstProducer();
    return item;
  }

  void admitFirstProducer() {
    if (producers_.empty()) return;
    Producer* first = unlistFirst(producers_);
    first->admitted = true;
    push(std::move(first->item));
    first->wakeup.notify();
  }

  const size_t capacity_;
  RingQueue<T> items_;
  std::list<Producer*> producers_;
  std::list<Consumer*> consumers_;
};

}  // namespace adapter::runtime
