/*
 * Connects a Simulator to an MQTT broker. The link's callbacks send every configuration on each
 * connect and whenever the adapter reports its state. They pass control messages to the simulator
 * and publish its answers either at once or through a DelayedPublisher.
 */
#include "gateway-sim/gateway_service.h"

#include <fmt/format.h>

#include <cstdio>

#include "gateway-sim/wire_messages.h"

namespace gateway_sim {

GatewayService::GatewayService(const Building& building, ServiceSettings settings, Say say)
    : simulator_(building, settings.simulation, Clock::now()), say_(std::move(say)) {
  if (say_) simulator_.setEventSink(say_);
  // Any subscriptions passed in are replaced, so only control frames and the adapter state are
  // received.
  settings.link.subscriptions = {std::string(kControlTopicFilter), std::string(kAppStateTopic)};
  link_ = std::make_unique<MqttLink>(
      settings.link, [this](std::string_view topic, std::string_view payload) { onMessage(topic, payload); },
      [this] { onConnect(); },
      [](const std::string& notice) { std::fprintf(stderr, "gateway-sim: %s\n", notice.c_str()); });
  // Without a positive delay there is no timer thread, and answers are published directly on the
  // loop thread.
  if (settings.answerDelay.count() > 0) {
    delayed_ = std::make_unique<DelayedPublisher>(settings.answerDelay,
                                                  [this](const Outgoing& m) { link_->publish(m.topic, m.body); });
  }
}

GatewayService::~GatewayService() { stop(); }

adapter::Error GatewayService::start() { return link_->start(); }

void GatewayService::stop() {
  // The loop thread ends first: it is the one that hands answers to the timer.
  link_->stop();
  // Destroying the publisher drops any answers it still holds.
  delayed_.reset();
}

void GatewayService::publishConfigs(const char* why) {
  for (const auto& message : simulator_.configMessages()) link_->publish(message.topic, message.body);
  if (say_) say_(fmt::format("{}: configuration sent for {} gateways", why, simulator_.gatewayCount()));
}

void GatewayService::onConnect() { publishConfigs("connected"); }

void GatewayService::onMessage(std::string_view topic, std::string_view payload) {
  if (topic == kAppStateTopic) {
    // The adapter keeps nothing across restarts: it needs every configuration again.
    if (simulator_.onAppState(payload)) publishConfigs("adapter online");
    return;
  }
  // Frames that are unknown, or that get no answer, yield nothing and nothing is published.
  auto answer = simulator_.onControlMessage(topic, payload, Clock::now());
  if (!answer) return;
  if (!delayed_) {
    link_->publish(answer->topic, answer->body);
  } else if (!delayed_->schedule(std::move(*answer))) {
    // An answer that the timer refuses to hold is counted as dropped rather than sent late.
    ++simulator_.counters().dropped;
  }
}

}  // namespace gateway_sim
