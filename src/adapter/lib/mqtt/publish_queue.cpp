#include "adapter/lib/mqtt/publish_queue.h"

#include <thread>

#include "adapter/lib/log/log.h"

namespace adapter::mqtt {

PublishQueue& publishQueue() {
  // Never destroyed: gateway runners and other threads of the process may
  // still publish while exit handlers run.
  static PublishQueue* const queue = new PublishQueue(kPublishQueueCapacity);
  return *queue;
}

RetCode PublishMessage(Message message) {
  if (message.Topic.empty()) {
    log::Warnf("err topic , message:%s", ToString(message));
    return kRetRefused;
  }
  PublishQueue& queue = publishQueue();
  for (int check = 0; check < kFullQueueChecks; ++check) {
    if (queue.size() < queue.capacity()) {
      // Another sender may take the last place first; then this one waits.
      queue.put(std::move(message));
      return kRetOK;
    }
    log::Errorf("msg queue has full wait 10ms");
    std::this_thread::sleep_for(kFullQueuePause);
  }
  log::Errorf("msg buf has full, drop msg:%s %s", message.Topic, message.Body);
  return kRetOK;
}

}  // namespace adapter::mqtt
