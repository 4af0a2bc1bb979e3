// A subscriber with a persistent session (clean session off, fixed client id):
// while it is away, for instance while the broker restarts, the broker keeps
// its subscription and holds the messages for it, so nothing published in the
// meantime escapes it. Needs a broker with persistence on, ended in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/mqtt_peer.h"

struct mosquitto;
struct mosquitto_message;

namespace faults {

class SessionObserver {
 public:
  SessionObserver(const std::string& host, int port, const std::string& user, const std::string& password,
                  const std::string& clientId, const std::string& filter);
  ~SessionObserver();
  SessionObserver(const SessionObserver&) = delete;
  SessionObserver& operator=(const SessionObserver&) = delete;

  std::vector<testing_support::ReceivedMessage> received() const;
  // Waits until `count` received messages match; false after `timeout`.
  bool waitForCount(const testing_support::MessageMatch& match, size_t count, std::chrono::milliseconds timeout);

 private:
  static void connectCallback(mosquitto* handle, void* self, int code);
  static void subscribeCallback(mosquitto* handle, void* self, int mid, int count, const int* granted);
  static void messageCallback(mosquitto* handle, void* self, const mosquitto_message* message);

  mosquitto* handle_ = nullptr;
  std::string filter_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool subscribed_ = false;
  std::vector<testing_support::ReceivedMessage> received_;
};

}  // namespace faults
