#include "adapter/lib/mqtt/completions.h"

#include <iterator>

namespace adapter::mqtt {

runtime::Task<Error> Completions::await(std::function<Error(int* mid)> start) {
  // Listed before it starts: starting writes to the socket, and a write that
  // finds the connection cut handles the loss at once, failing every waiter.
  Pending pending;
  pending_.push_back(&pending);
  const Unlist unlist{pending_, std::prev(pending_.end())};
  if (Error failed = start(&pending.mid)) co_return failed;
  while (!pending.outcome) co_await pending.done.wait();
  co_return *pending.outcome;
}

void Completions::complete(int mid, Error outcome) {
  for (Pending* pending : pending_) {
    if (pending->mid != mid || pending->outcome) continue;
    pending->outcome = std::move(outcome);
    pending->done.notify();
    return;
  }
}

void Completions::failAll(const Error& outcome) {
  for (Pending* pending : pending_) {
    if (pending->outcome) continue;
    pending->outcome = outcome;
    pending->done.notify();
  }
}

}  // namespace adapter::mqtt
