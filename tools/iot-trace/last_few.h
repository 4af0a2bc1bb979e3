// The last N values pushed, oldest first, held in place. A building keeps a
// few such lists for each of its tens of thousands of sub-devices: a deque
// would allocate 512-byte blocks for each (more than the values), and every
// sub-device, polled in step with the others, would take and give back a
// block at the same poll, moving serve's memory by tens of MiB at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace iot_trace {

template <typename T, size_t N>
class LastFew {
  static_assert(N > 0 && N <= UINT16_MAX);

 public:
  // Adds `value` as the newest; beyond N the oldest goes.
  void push(T value) {
    values_[(first_ + size_) % N] = std::move(value);
    if (size_ < N) {
      ++size_;
    } else {
      first_ = static_cast<uint16_t>((first_ + 1) % N);
    }
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The i-th oldest.
  const T& operator[](size_t i) const { return values_[(first_ + i) % N]; }

  class Iterator {
   public:
    Iterator(const LastFew& list, size_t index) : list_(list), index_(index) {}
    const T& operator*() const { return list_[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const LastFew& list_;
    size_t index_;
  };
  Iterator begin() const { return {*this, 0}; }
  Iterator end() const { return {*this, size_}; }

 private:
  std::array<T, N> values_{};
  uint16_t first_ = 0;
  uint16_t size_ = 0;
};

}  // namespace iot_trace
