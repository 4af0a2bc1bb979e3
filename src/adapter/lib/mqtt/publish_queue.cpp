#include "adapter/lib/mqtt/publish_queue.h"

#include <mutex>
#include <thread>

#include "adapter/lib/log/log.h"
#include "adapter/lib/mqtt/process_exit.h"

namespace adapter::mqtt {
namespace {

// The route that skips the queue. `order` is held while a message is sent
// directly and while the task takes and sends a queued one, so a direct send
// never overtakes a message that was queued before it.
struct DirectRoute {
  std::mutex order;
  const void* owner = nullptr;
  DirectPublisher publisher;
};

DirectRoute& directRoute() {
  // Never destroyed, like the queue.
  static DirectRoute* const route = new DirectRoute();
  return *route;
}

bool publishDirectly(const Message& message) {
  DirectRoute& route = directRoute();
  std::lock_guard lock(route.order);
  return route.publisher && !exiting() && publishQueue().size() == 0 && route.publisher(message);
}

}  // namespace

PublishQueue& publishQueue() {
  // Never destroyed: gateway runners and other threads of the process may
  // still publish while exit handlers run.
  static PublishQueue* const queue = new PublishQueue(kPublishQueueCapacity);
  return *queue;
}

void setDirectPublisher(const void* owner, DirectPublisher publisher) {
  DirectRoute& route = directRoute();
  std::lock_guard lock(route.order);
  route.owner = owner;
  route.publisher = std::move(publisher);
}

void removeDirectPublisher(const void* owner) {
  DirectRoute& route = directRoute();
  std::lock_guard lock(route.order);
  if (route.owner != owner) return;
  route.owner = nullptr;
  route.publisher = nullptr;
}

bool publishOldest(std::chrono::milliseconds wait, const std::function<void(const Message&)>& send) {
  PublishQueue& queue = publishQueue();
  if (!queue.waitForItemFor(wait)) return false;
  std::lock_guard lock(directRoute().order);
  std::optional<Message> message = queue.tryTake();
  if (!message) return false;
  send(*message);
  return true;
}

RetCode PublishMessage(Message message) {
  if (message.Topic.empty()) {
    log::Warnf("err topic , message:%s", ToString(message));
    return kRetRefused;
  }
  if (publishDirectly(message)) return kRetOK;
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
