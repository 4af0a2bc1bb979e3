// First in, first out storage that holds memory only while it holds items: a
// gateway's queues are empty most of the time, and a building has thousands
// of gateways. The storage grows with its content and is given back once it
// has been emptied after holding many.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace adapter::runtime {

template <class T>
class RingQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  size_t size() const { return items_.size() - head_; }

  void push_back(T item) { items_.push_back(std::move(item)); }

  T& front() { return items_[head_]; }

  void pop_front() {
    items_[head_] = T();
    if (++head_ < items_.size()) {
      // Taken items are dropped from the front once they are half the storage.
      if (head_ * 2 >= items_.size() && head_ >= kCompactAfter) compact();
      return;
    }
    head_ = 0;
    items_.clear();
    if (items_.capacity() > kKeptCapacity) items_.shrink_to_fit();
  }

 private:
  static constexpr size_t kKeptCapacity = 4;
  static constexpr size_t kCompactAfter = 32;

  void compact() {
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }

  std::vector<T> items_;
  size_t head_ = 0;
};

}  // namespace adapter::runtime
