#include "adapter/lib/mqtt/completions.h"

namespace adapter::mqtt {

Error Completions::await(const std::function<Error(int* mid)>& start) {
  std::unique_lock lock(mutex_);
  int mid = 0;
  if (Error failed = start(&mid)) return failed;
  pending_[mid] = std::nullopt;
  done_.wait(lock, [&] { return pending_.at(mid).has_value(); });
  Error outcome = *pending_.at(mid);
  pending_.erase(mid);
  return outcome;
}

void Completions::complete(int mid, Error outcome) {
  std::lock_guard lock(mutex_);
  auto waiting = pending_.find(mid);
  if (waiting == pending_.end() || waiting->second) return;
  waiting->second = std::move(outcome);
  done_.notify_all();
}

void Completions::failAll(const Error& outcome) {
  std::lock_guard lock(mutex_);
  for (auto& [mid, result] : pending_) {
    if (!result) result = outcome;
  }
  done_.notify_all();
}

}  // namespace adapter::mqtt
