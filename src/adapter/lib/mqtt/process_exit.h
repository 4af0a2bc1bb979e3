// Clients live for the life of the process, but a test process ends: before the
// process-wide publish queue is destroyed at exit, every publishing task must
// have left it.
#pragma once

namespace adapter::mqtt {

// Registers the exit step once; the publish queue exists before it, so the
// step runs before the queue's destruction.
void installExitStep();

// True once the process has begun to exit.
bool exiting();

// Held by a publishing task while it uses the publish queue.
class PublishingTaskScope {
 public:
  PublishingTaskScope();
  ~PublishingTaskScope();
  PublishingTaskScope(const PublishingTaskScope&) = delete;
  PublishingTaskScope& operator=(const PublishingTaskScope&) = delete;
};

}  // namespace adapter::mqtt
