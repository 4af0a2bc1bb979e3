/*
 * Runs a background thread that reads the gateway's control topic through its own MQTT peer and
 * turns each new message into a Frame with its arrival time and parsed fields. Each Frame is
 * appended to a list guarded by a mutex. When a frame's msg is in the answer table and its
 * resIndex is above 0, the table's answer is published on the gateway's output topic, wrapped with
 * the frame's id and resIndex. Tests add answers and read frames from their own thread under the
 * same mutex. The destructor sets a flag and joins the thread, which sees the flag after at most
 * one 50 ms wait.
 */
#include "e2e/scripted_gateway.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "e2e/wire.h"
#include "support/broker.h"

namespace e2e {

using namespace std::chrono_literals;

ScriptedGateway::ScriptedGateway(const testing_support::Broker& broker, std::string id)
    : id_(std::move(id)), controlTopic_("/orvex/device/control/" + id_ + "/TTMsg"), peer_(broker) {
  // The subscription is made before the thread starts, so the peer already receives the first
  // frames the adapter sends.
  peer_.subscribe(controlTopic_);
  server_ = std::thread([this] { serve(); });
}

ScriptedGateway::~ScriptedGateway() {
  // serve checks the flag after each wait of at most 50 ms, so the join returns within about that.
  stopping_ = true;
  server_.join();
}

void ScriptedGateway::answer(const std::string& request, const std::string& answer) {
  std::lock_guard lock(mutex_);
  answers_[request] = answer;
}

std::optional<Frame> ScriptedGateway::waitForFrame(size_t index, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // frames_ only grows, so frame number index, once present, stays the same frame on every
      // later call.
      if (frames_.size() > index) return frames_[index];
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

std::vector<Frame> ScriptedGateway::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

void ScriptedGateway::serve() {
  // The number of messages already taken; each wait returns the topic's messages from the start,
  // and only those from seen on are new.
  size_t seen = 0;
  while (!stopping_) {
    // Asking for one more than seen ends the wait as soon as a new message arrives, or after 50
    // ms.
    auto messages = peer_.waitForCount(testing_support::OnTopic(controlTopic_), seen + 1, 50ms);
    for (; seen < messages.size(); ++seen) take(messages[seen]);
  }
}

void ScriptedGateway::take(const testing_support::ReceivedMessage& message) {
  Frame frame;
  frame.body = message.body;
  frame.arrived = std::chrono::steady_clock::now();
  try {
    // A body that is not JSON, or lacks a field, keeps the fields read before the failure and the
    // defaults after it. A missing resIndex stays -1, so that frame gets no answer.
    auto fields = nlohmann::json::parse(message.body);
    frame.ts = fields.at("ts").get<int64_t>();
    frame.token = fields.at("token").get<std::string>();
    frame.id = fields.at("id").get<int>();
    frame.resIndex = fields.at("resIndex").get<int>();
    frame.msg = fields.at("msg").get<std::string>();
  } catch (const nlohmann::json::exception&) {
    // Kept as received: the test's comparison of the body shows the fault.
  }
  std::optional<std::string> reply;
  {
    std::lock_guard lock(mutex_);
    frames_.push_back(frame);
    // A frame with resIndex 0 is recorded but never answered, even when its msg is in the table.
    if (auto found = answers_.find(frame.msg); found != answers_.end() && frame.resIndex > 0) reply = found->second;
  }
  if (!reply) return;
  try {
    // Published after the lock is released, so calls to answer or frames are not held during the
    // publish.
    peer_.publish("/iot/output/" + id_, AnswerBody(frame.id, frame.resIndex, *reply));
  } catch (const std::runtime_error&) {
    // The broker went away: the adapter sees an unanswered query, as it would.
  }
}

}  // namespace e2e
