/*
 * Runs posted jobs on one thread in posting order. post() appends a job under the mutex and wakes
 * the thread, runJobs() pops one job at a time, and the destructor clears the queue, sets
 * stopping_ and joins.
 */
#include "adapter/lib/mqtt/serial_worker.h"

namespace adapter::mqtt {

SerialWorker::SerialWorker() : thread_([this] { runJobs(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void SerialWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialWorker::runJobs() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The job runs with the mutex released, so it may block or post further jobs without holding
    // up post().
    job();
  }
}

}  // namespace adapter::mqtt
