// One thread that runs posted jobs one after another, in the order posted.
// Connection events go through it so they may block (waiting for
// acknowledgements) without stalling the library's network thread, and still
// keep their order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace adapter::mqtt {

class SerialWorker {
 public:
  SerialWorker();
  // Drops the jobs not yet started and waits for the running one.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(std::function<void()> job);

 private:
  void runJobs();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace adapter::mqtt
