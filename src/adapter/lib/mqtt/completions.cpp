#include "adapter/lib/mqtt/completions.h"

namespace adapter::mqtt {

runtime::Task<Error> Completions::await(std::function<Error(int* mid)> start) {
  int mid = 0;
  if (Error failed = start(&mid)) co_return failed;
  // The acknowledgement is read on this loop too, so it cannot come before
  // the waiter is listed.
  Pending pending;
  pending_[mid] = &pending;
  struct Unlist {
    std::map<int, Pending*>& pending;
    int mid;
    ~Unlist() { pending.erase(mid); }
  } unlist{pending_, mid};
  while (!pending.outcome) co_await pending.done.wait();
  co_return *pending.outcome;
}

void Completions::complete(int mid, Error outcome) {
  auto waiting = pending_.find(mid);
  if (waiting == pending_.end() || waiting->second->outcome) return;
  waiting->second->outcome = std::move(outcome);
  waiting->second->done.notify();
}

void Completions::failAll(const Error& outcome) {
  for (auto& [mid, pending] : pending_) {
    if (pending->outcome) continue;
    pending->outcome = outcome;
    pending->done.notify();
  }
}

}  // namespace adapter::mqtt
