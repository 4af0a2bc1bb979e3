/*
 * Adds messages to the queue or hands them straight to a registered publisher, and wakes the
 * publishing tasks. PublishMessage retries a full queue for about a second before dropping.
 */
#include "adapter/lib/mqtt/publish_queue.h"

#include "adapter/lib/log/log.h"

namespace adapter::mqtt {

bool PublishQueue::enqueue(Message& message) {
  // A direct send happens only into an empty queue, so a message never overtakes those already
  // queued.
  if (items_.size() == 0) {
    for (const Publisher& publisher : publishers_) {
      // The first publisher whose send accepts the message takes it; the rest are not tried.
      if (publisher.send(message)) return true;
    }
  }
  // A full queue returns false with the message untouched, so the caller may try again.
  if (!items_.tryPut(message)) return false;
  for (const Publisher& publisher : publishers_) {
    // Every registered publishing task is woken, not only one.
    if (publisher.queued != nullptr) publisher.queued->notify();
  }
  return true;
}

std::optional<Message> PublishQueue::tryTake() { return items_.tryTake(); }

runtime::Task<Message> PublishQueue::take() {
  Message message = co_await items_.take();
  co_return message;
}

void PublishQueue::setPublisher(const void* owner, DirectPublisher publisher, runtime::Wakeup* queued) {
  // An owner has at most one entry: a new registration replaces the old one.
  removePublisher(owner);
  publishers_.push_back(Publisher{owner, std::move(publisher), queued});
}

void PublishQueue::removePublisher(const void* owner) {
  std::erase_if(publishers_, [owner](const Publisher& publisher) { return publisher.owner == owner; });
}

runtime::Task<RetCode> PublishMessage(PublishQueue& queue, Message message) {
  if (message.Topic.empty()) {
    log::Warnf("err topic , message:%s", ToString(message));
    co_return kRetRefused;
  }
  // 100 checks 10 ms apart bound the wait at about one second per message.
  for (int check = 0; check < kFullQueueChecks; ++check) {
    if (queue.enqueue(message)) co_return kRetOK;
    log::Errorf("msg queue has full wait 10ms");
    co_await runtime::Sleep(kFullQueuePause);
  }
  // Kept on purpose: docs/compatibility.md#quirks (dropped, and 0 returned)
  log::Errorf("msg buf has full, drop msg:%s %s", message.Topic, message.Body);
  // A dropped message is counted, and the sender still receives kRetOK.
  queue.countDrop();
  co_return kRetOK;
}

}  // namespace adapter::mqtt
