// First in, first out storage that holds memory only while it holds items: a
// gateway's queues are empty most of the time, and a building has thousands
// of gateways. A ring of slots that doubles when full, so it never holds more
// than twice its largest content (the publish queue holds up to 20,480
// messages in a burst), and is given back once it has been emptied after
// holding many.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace adapter::runtime {

template <class T>
class RingQueue {
 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  // Slots held, used or not.
  size_t storage() const { return slots_.size(); }

  void push_back(T item) {
    if (count_ == slots_.size()) grow();
    slots_[slot(count_)] = std::move(item);
    ++count_;
  }

  T& front() { return slots_[first_]; }

  void pop_front() {
    slots_[first_] = T();
    first_ = slot(1);
    if (--count_ > 0) return;
    first_ = 0;
    if (slots_.size() > kKeptCapacity) std::vector<T>().swap(slots_);
  }

 private:
  static constexpr size_t kKeptCapacity = 4;

  // The slot of the item `offset` places behind the first; the number of
  // slots is a power of two.
  size_t slot(size_t offset) const { return (first_ + offset) & (slots_.size() - 1); }

  void grow() {
    std::vector<T> larger(slots_.empty() ? 1 : slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i) larger[i] = std::move(slots_[slot(i)]);
    slots_.swap(larger);
    first_ = 0;
  }

  std::vector<T> slots_;
  size_t first_ = 0;
  size_t count_ = 0;
};

}  // namespace adapter::runtime
