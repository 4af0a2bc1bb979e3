// Completion of acknowledged operations ("tokens"): a caller starts a subscribe
// or publish and waits until the library reports the acknowledgement for its
// message id, or until the connection is lost.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "adapter/lib/system/utils/error.h"

namespace adapter::mqtt {

class Completions {
 public:
  // Starts an operation that yields a message id and waits for its outcome
  // without a time limit. `start` runs under the lock, so an acknowledgement
  // that arrives before the caller begins waiting is not missed. An error
  // returned by `start` is the outcome at once.
  Error await(const std::function<Error(int* mid)>& start);

  // The acknowledgement for `mid`; ignored when nobody waits for it.
  void complete(int mid, Error outcome);

  // Every operation still waiting ends with `outcome` (its acknowledgement can
  // no longer come).
  void failAll(const Error& outcome);

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::map<int, std::optional<Error>> pending_;
};

}  // namespace adapter::mqtt
