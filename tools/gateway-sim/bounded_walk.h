// A sensor reading that drifts by small random steps and stays within the
// range a real room or sensor shows.
#pragma once

#include <random>

namespace gateway_sim {

class BoundedWalk {
 public:
  BoundedWalk(int min, int max, int start, int maxStep);

  int value() const { return value_; }
  // Moves by at most maxStep either way, reflecting at the bounds.
  int step(std::minstd_rand& rng);

 private:
  int min_;
  int max_;
  int value_;
  int maxStep_;
};

}  // namespace gateway_sim
