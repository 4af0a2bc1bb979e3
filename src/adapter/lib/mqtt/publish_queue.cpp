#include "adapter/lib/mqtt/publish_queue.h"

#include "adapter/lib/log/log.h"

namespace adapter::mqtt {

void PublishQueue::enqueue(Message message) {
  if (publisher_ && items_.size() == 0 && publisher_(message)) return;
  items_.tryPut(message);
  if (queued_ != nullptr) queued_->notify();
}

std::optional<Message> PublishQueue::tryTake() { return items_.tryTake(); }

runtime::Task<Message> PublishQueue::take() {
  Message message = co_await items_.take();
  co_return message;
}

void PublishQueue::setPublisher(const void* owner, DirectPublisher publisher, runtime::Wakeup* queued) {
  owner_ = owner;
  publisher_ = std::move(publisher);
  queued_ = queued;
}

void PublishQueue::removePublisher(const void* owner) {
  if (owner_ != owner) return;
  owner_ = nullptr;
  publisher_ = nullptr;
  queued_ = nullptr;
}

PublishQueue& publishQueue() {
  // Never destroyed: clients live as long as the process.
  static PublishQueue* const queue = new PublishQueue();
  return *queue;
}

runtime::Task<RetCode> PublishMessage(Message message) {
  if (message.Topic.empty()) {
    log::Warnf("err topic , message:%s", ToString(message));
    co_return kRetRefused;
  }
  PublishQueue& queue = publishQueue();
  for (int check = 0; check < kFullQueueChecks; ++check) {
    if (queue.size() < queue.capacity()) {
      queue.enqueue(std::move(message));
      co_return kRetOK;
    }
    log::Errorf("msg queue has full wait 10ms");
    co_await runtime::Sleep(kFullQueuePause);
  }
  log::Errorf("msg buf has full, drop msg:%s %s", message.Topic, message.Body);
  co_return kRetOK;
}

}  // namespace adapter::mqtt
