#include "adapter/lib/mqtt/process_exit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "adapter/lib/mqtt/publish_queue.h"

namespace adapter::mqtt {
namespace {

// A publishing task busy elsewhere (e.g. waiting for its client's lock) gets
// this long to leave before exit goes on regardless.
constexpr std::chrono::seconds kLeaveWait{2};

std::atomic<bool> exitBegun{false};
std::mutex tasksMutex;
std::condition_variable tasksLeft;
int activeTasks = 0;

void onProcessExit() {
  exitBegun = true;
  // Wakes every task waiting for a message; they see the exit and leave.
  publishQueue().close();
  std::unique_lock lock(tasksMutex);
  tasksLeft.wait_for(lock, kLeaveWait, [] { return activeTasks == 0; });
}

}  // namespace

void installExitStep() {
  static std::once_flag once;
  std::call_once(once, [] {
    publishQueue();
    std::atexit(&onProcessExit);
  });
}

bool exiting() { return exitBegun.load(); }

PublishingTaskScope::PublishingTaskScope() {
  std::lock_guard lock(tasksMutex);
  ++activeTasks;
}

PublishingTaskScope::~PublishingTaskScope() {
  std::lock_guard lock(tasksMutex);
  --activeTasks;
  tasksLeft.notify_all();
}

}  // namespace adapter::mqtt
