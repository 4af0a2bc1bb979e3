// One client of the connection service: its library connection, subscriptions,
// hello messages and message callback, and the tasks that keep it going (first
// connection retry, re-subscription, publishing; while the publishing task
// runs, senders facing an empty queue publish through the client themselves).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapter/lib/mqtt/client.h"
#include "adapter/lib/mqtt/connection.h"
#include "adapter/lib/mqtt/delivery.h"
#include "adapter/lib/mqtt/message.h"
#include "adapter/lib/mqtt/options.h"
#include "adapter/lib/topic/topic.h"

namespace adapter::mqtt {

class internal : public std::enable_shared_from_this<internal> {
 public:
  internal(runtime::Executor loop, ClientOptions opts, MqMsgHandler recvHandler, std::vector<Topic> topics,
           std::vector<Message> hello, Timing timing);

  const std::string& clientId() const { return id; }

  // One connection attempt with a fresh library client; logs a failure. The
  // first success starts the re-subscription task.
  bool connect();
  // Retries connect() at once, then after every pause, until it succeeds.
  void startConnectRetry();

  // After every accepted connection: subscribe every topic, publish every
  // hello, then start the publishing task.
  void subscribeAndAnnounce();
  // After the loss of the connection: everything is unsubscribed; the library
  // reconnects by itself.
  void markLost();

  // Starts the delivery task on the loop; once, after creation.
  void startDelivery();
  // A received message, from the library's network thread: it joins the
  // backlog of the delivery task.
  void receive(InboundMessage message);

  // Whether any of the client's subscription filters matches `topic`.
  bool subscribedTo(const std::string& topic) const;
  runtime::Task<> deliver(topic::Value& value, const std::string& body) const;

 private:
  void reconnect() const;
  void run();
  void publishMessages();
  void publishOne(Connection& connection, const Message& message) const;
  void handleSubscribeFailedTopics();
  void resubscribeFailedTopics();
  std::shared_ptr<Connection> connection() const;

  const runtime::Executor loop;
  Delivery delivery;  // touched on the loop only

  mutable std::mutex connMutex;  // guards conn, replaced by each first-connection attempt
  std::shared_ptr<Connection> conn;

  std::mutex mutex;  // guards the state of the topics, subscribeState and running
  std::atomic<mqttState> state{mqttState::disconnected};  // read by publishing threads without the lock
  mqttState subscribeState = mqttState::disconnected;
  const ClientOptions opts;
  const std::string broker;
  const std::string id;
  const MqMsgHandler recvHandler;
  std::vector<Topic> topics;
  const std::vector<Message> Hello;
  bool running = false;
  const Timing timing;
};

}  // namespace adapter::mqtt
