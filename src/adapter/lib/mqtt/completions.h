// Completion of acknowledged operations ("tokens"): a caller starts a subscribe
// or publish and waits for the broker's answer to its packet id, or until the
// connection is lost. Lives on the event loop.
#pragma once

#include <functional>
#include <list>
#include <optional>

#include "adapter/lib/runtime/task.h"
#include "adapter/lib/runtime/wakeup.h"
#include "adapter/lib/system/utils/error.h"

namespace adapter::mqtt {

class Completions {
 public:
  // Starts an operation that yields a message id and waits for its outcome
  // without a time limit. An error returned by `start` is the outcome at once.
  runtime::Task<Error> await(std::function<Error(int* mid)> start);

  // The acknowledgement for `mid`; ignored when nobody waits for it.
  void complete(int mid, Error outcome);

  // Every operation still waiting ends with `outcome` (its acknowledgement can
  // no longer come).
  void failAll(const Error& outcome);

 private:
  struct Pending {
    int mid = 0;  // known once the operation has started
    std::optional<Error> outcome;
    runtime::Wakeup done;
  };
  // Takes a waiter off the list when its wait ends, however it ends. A class
  // of its own: g++ 12 warns of a local type kept in a coroutine's frame.
  struct Unlist {
    std::list<Pending*>& pending;
    std::list<Pending*>::iterator at;
    ~Unlist() { pending.erase(at); }
  };

  // A few at a time: the subscriptions and the hello of one connection.
  std::list<Pending*> pending_;
};

}  // namespace adapter::mqtt
