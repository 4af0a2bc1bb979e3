/*
 * Records broker messages under one mutex. append classifies each message by topic, stamps it,
 * keeps per-kind counts and a tally of adapter outputs, and stores topic and body raw. The readers
 * take the same lock and either read a counter, scan the records or copy them.
 */
#include "bus_log.h"

namespace bench {

HeardKind KindOfTopic(const std::string& topic) {
  // The prefix is tested first, so an answer topic counts as an answer whatever its last segment
  // is. Without any '/', rfind gives npos, npos + 1 wraps to 0, and the whole topic is compared.
  if (topic.starts_with("/iot/output/")) return HeardKind::answer;
  const std::string last = topic.substr(topic.rfind('/') + 1);
  if (last == "TTMsg") return HeardKind::frame;
  if (last == "IotStatus") return HeardKind::status;
  if (last == "ThirdPartEnvsReport") return HeardKind::envReport;
  if (last == "IotCfg") return HeardKind::config;
  if (last == "AppStateReport") return HeardKind::appState;
  return HeardKind::other;
}

void BusLog::append(std::string topic, std::string body) {
  // The time is taken before the lock, so waiting for the lock does not delay the stamp.
  const Clock::time_point now = Clock::now();
  const HeardKind kind = KindOfTopic(topic);
  std::lock_guard lock(mutex_);
  heard_.push_back({now, kind, std::move(topic), std::move(body)});
  // counts_ is indexed by the enum value; its seven slots match the seven kinds.
  ++counts_[static_cast<int>(kind)];
  // Config, app state, answers and other messages do not count as adapter output.
  if (kind == HeardKind::frame || kind == HeardKind::status || kind == HeardKind::envReport) {
    ++adapterOutputs_;
    lastAdapterOutput_ = now;
  }
}

size_t BusLog::adapterOutputs() const {
  std::lock_guard lock(mutex_);
  return adapterOutputs_;
}

Clock::time_point BusLog::lastAdapterOutput() const {
  std::lock_guard lock(mutex_);
  return lastAdapterOutput_;
}

size_t BusLog::count(HeardKind kind) const {
  std::lock_guard lock(mutex_);
  return counts_[static_cast<int>(kind)];
}

std::optional<Clock::time_point> BusLog::onlineStateAfter(Clock::time_point after) const {
  std::lock_guard lock(mutex_);
  for (const Heard& heard : heard_) {
    if (heard.kind == HeardKind::appState && heard.at >= after &&
        heard.body.find("\"state\":\"online\"") != std::string::npos) {
      return heard.at;
    }
  }
  return std::nullopt;
}

std::vector<Heard> BusLog::snapshot() const {
  std::lock_guard lock(mutex_);
  // A copy, so the caller can decode it after the lock is released.
  return heard_;
}

}  // namespace bench
