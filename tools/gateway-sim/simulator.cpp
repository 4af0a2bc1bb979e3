/*
 * Routes broker traffic to the simulated gateways. A control message is parsed, its token is
 * checked, and it goes to the addressed device: resIndex 0 is a command to apply, and any other
 * value is a query whose answer is published on the gateway's output topic. Queries are dropped or
 * corrupted at random by the configured shares, drawn from a generator seeded from the settings so
 * that runs repeat. Each outcome bumps one field of the counters.
 */
#include "gateway-sim/simulator.h"

#include <fmt/format.h>

namespace gateway_sim {

// tokens_ and rng_ read settings_ after it has been moved in. This works only because settings_ is
// declared before both of them.
Simulator::Simulator(const Building& building, SimSettings settings, TimePoint start)
    : settings_(std::move(settings)), tokens_(settings_.signKey), rng_(settings_.randomSeed) {
  for (const auto& gateway : building.gateways) {
    gateways_.emplace(gateway.id, std::make_unique<Gateway>(gateway, start));
  }
}

size_t Simulator::deviceCount() const {
  size_t count = 0;
  for (const auto& [id, gateway] : gateways_) count += gateway->config().devices.size();
  return count;
}

std::vector<Outgoing> Simulator::configMessages() {
  std::vector<Outgoing> messages;
  for (const auto& [id, gateway] : gateways_) {
    messages.push_back({ConfigTopic(id), ConfigBody(gateway->config())});
  }
  counters_.configs += messages.size();
  return messages;
}

// Shares at or beyond the ends never touch the generator, so a zero drop share consumes no random
// number and leaves the corruption draws unchanged.
bool Simulator::chance(double share) {
  if (share <= 0) return false;
  if (share >= 1) return true;
  return std::uniform_real_distribution<double>(0, 1)(rng_) < share;
}

void Simulator::checkToken(const TransferFrame& frame, std::string_view topic) {
  if (!tokens_.enabled()) return;
  // A missing time stamp or token counts as bad, the same as a wrong one, and the frame is still
  // handled either way.
  if (!frame.ts || !frame.token || !tokens_.valid(*frame.ts, topic, *frame.token)) ++counters_.badTokens;
}

void Simulator::reportApplied(const Gateway& gateway, SimDevice& device, TimePoint now) {
  ++counters_.commands;
  if (events_) {
    events_(fmt::format("{}/{} {}: {}", gateway.config().id, device.config->id, device.config->name,
                        device.model->describe(now)));
  }
}

std::optional<Outgoing> Simulator::onControlMessage(std::string_view topic, std::string_view body, TimePoint now) {
  auto gatewayId = GatewayOfControlTopic(topic);
  auto frame = ParseTransferFrame(body);
  if (!gatewayId || !frame) {
    ++counters_.unknown;
    return std::nullopt;
  }
  checkToken(*frame, topic);
  auto gateway = gateways_.find(*gatewayId);
  // An unknown gateway and an unknown device id both end up counted as unknown below.
  SimDevice* device = gateway == gateways_.end() ? nullptr : gateway->second->device(frame->id);
  Bytes bytes;
  if (!device || !adapter::utils::HexDecode(frame->msg, bytes)) {
    ++counters_.unknown;
    return std::nullopt;
  }
  // A command gets no answer. For a query, a nonzero resIndex such as 3 is echoed in the answer
  // body.
  if (frame->resIndex == 0) {
    applyCommand(*gateway->second, *device, bytes, now);
    return std::nullopt;
  }
  auto answer = answerQuery(*gateway->second, *device, bytes, now);
  if (!answer) return std::nullopt;
  return Outgoing{AnswerTopic(*gatewayId), AnswerBody(frame->id, frame->resIndex, adapter::utils::HexEncode(*answer))};
}

void Simulator::applyCommand(const Gateway& gateway, SimDevice& device, const Bytes& frame, TimePoint now) {
  if (device.model->apply(frame, now)) {
    reportApplied(gateway, device, now);
  } else {
    ++counters_.unknown;
  }
}

std::optional<Bytes> Simulator::answerQuery(const Gateway& gateway, SimDevice& device, const Bytes& frame,
                                            TimePoint now) {
  if (chance(settings_.dropShare)) {
    ++counters_.dropped;
    return std::nullopt;
  }
  auto answer = device.model->answer(frame, now);
  if (!answer) {
    ++counters_.unknown;
    return std::nullopt;
  }
  if (answer->applied) reportApplied(gateway, device, now);
  if (chance(settings_.corruptShare)) {
    device.model->corrupt(answer->frame);
    ++counters_.corrupted;
  }
  ++counters_.answered;
  return std::move(answer->frame);
}

}  // namespace gateway_sim
