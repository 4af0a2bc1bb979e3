// The gateways of a building on one broker connection: answers the adapter's
// frames as the addressed devices would, applies its control frames, checks
// tokens, and counts all of it. Called from one thread at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gateway-sim/building.h"
#include "gateway-sim/gateway.h"
#include "gateway-sim/summary.h"
#include "gateway-sim/token_check.h"
#include "gateway-sim/wire_messages.h"

namespace gateway_sim {

struct SimSettings {
  double dropShare = 0;     // share of queries left unanswered, 0..1
  double corruptShare = 0;  // share of answers with broken check bytes, 0..1
  std::string signKey;      // empty: tokens are not checked
  uint32_t randomSeed = 1;
};

struct Outgoing {
  std::string topic;
  std::string body;
};

class Simulator {
 public:
  Simulator(const Building& building, SimSettings settings, TimePoint start);

  // Every gateway's configuration message.
  std::vector<Outgoing> configMessages();
  // A message on a control topic; the answer to publish, if any.
  std::optional<Outgoing> onControlMessage(std::string_view topic, std::string_view body, TimePoint now);
  // The adapter's state message; true when it says the adapter is online,
  // which means it has forgotten every configuration.
  bool onAppState(std::string_view body) const { return IsOnlineState(body); }

  const Counters& counters() const { return counters_; }
  Counters& counters() { return counters_; }
  size_t gatewayCount() const { return gateways_.size(); }
  size_t deviceCount() const;
  bool checksTokens() const { return tokens_.enabled(); }

  // Receives a line for each applied command ("gw1/3 Hall breaker: off, ...").
  void setEventSink(std::function<void(const std::string&)> sink) { events_ = std::move(sink); }

 private:
  bool chance(double share);
  void checkToken(const TransferFrame& frame, std::string_view topic);
  void reportApplied(const Gateway& gateway, SimDevice& device, TimePoint now);
  void applyCommand(const Gateway& gateway, SimDevice& device, const Bytes& frame, TimePoint now);
  // The answer frame, or nothing (dropped on purpose, or not understood).
  std::optional<Bytes> answerQuery(const Gateway& gateway, SimDevice& device, const Bytes& frame, TimePoint now);

  SimSettings settings_;
  TokenCheck tokens_;
  std::map<std::string, std::unique_ptr<Gateway>, std::less<>> gateways_;
  Counters counters_;
  std::mt19937 rng_;
  std::function<void(const std::string&)> events_;
};

}  // namespace gateway_sim
