/*
 * Keeps a whole number within min and max that moves by a uniform random step of at most maxStep
 * on each call. Overshoot is folded back from the bound: with max 10, a value of 9 and a step of
 * +3, the walk goes to 12 and comes back to 8.
 */
#include "gateway-sim/bounded_walk.h"

#include <algorithm>

namespace gateway_sim {

BoundedWalk::BoundedWalk(int min, int max, int start, int maxStep)
    : min_(min), max_(max), value_(std::clamp(start, min, max)), maxStep_(maxStep) {}

int BoundedWalk::step(std::minstd_rand& rng) {
  std::uniform_int_distribution<int> delta(-maxStep_, maxStep_);
  int next = value_ + delta(rng);
  if (next > max_) next = 2 * max_ - next;
  if (next < min_) next = 2 * min_ - next;
  value_ = std::clamp(next, min_, max_);
  return value_;
}

}  // namespace gateway_sim
