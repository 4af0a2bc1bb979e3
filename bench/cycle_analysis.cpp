/*
 * Turns the messages heard in one cycle window into per-query figures. Decode takes the gateway
 * from the topic, and the sub-device id and resIndex from the JSON body. AnalyseCycle collects
 * frame times and status-report times per gateway and sub-device. It then pairs each frame with
 * the first report at or after it and before that device's next frame.
 */
#include "cycle_analysis.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

namespace bench {
namespace {

struct Addressed {
  std::string gateway;
  long subId = -1;
  long resIndex = 0;
};

// "/orvex/device/<direction>/<gateway>/<primitive>": the gateway segment.
std::string GatewayOf(const std::string& topic) {
  // For "/orvex/device/control/gw1/TTMsg", end is the last slash and begin is the one before it,
  // which gives "gw1".
  const size_t end = topic.rfind('/');
  const size_t begin = topic.rfind('/', end - 1);
  return topic.substr(begin + 1, end - begin - 1);
}

Addressed Decode(const Heard& heard) {
  Addressed addressed;
  addressed.gateway = GatewayOf(heard.topic);
  // Parsing runs without exceptions, so a body that is not a JSON object leaves subId at -1 and
  // the message is skipped.
  auto body = nlohmann::json::parse(heard.body, nullptr, false);
  if (!body.is_object()) return addressed;
  if (auto id = body.find("id"); id != body.end() && id->is_number_integer()) addressed.subId = id->get<long>();
  if (auto index = body.find("resIndex"); index != body.end() && index->is_number_integer()) {
    addressed.resIndex = index->get<long>();
  }
  return addressed;
}

using DeviceKey = std::pair<std::string, long>;

}  // namespace

CycleFigures AnalyseCycle(const std::vector<Heard>& heard, const CycleWindow& window) {
  std::map<DeviceKey, std::vector<Clock::time_point>> frames;
  std::map<DeviceKey, std::vector<Clock::time_point>> reports;
  for (const Heard& message : heard) {
    if (message.at < window.from || message.at > window.to) continue;
    if (message.kind != HeardKind::frame && message.kind != HeardKind::status) continue;
    const Addressed addressed = Decode(message);
    if (addressed.subId < 0) continue;
    const DeviceKey key{addressed.gateway, addressed.subId};
    // Frames whose resIndex is 0 or missing are not counted as queries.
    if (message.kind == HeardKind::frame && addressed.resIndex != 0) frames[key].push_back(message.at);
    if (message.kind == HeardKind::status) reports[key].push_back(message.at);
  }

  CycleFigures figures;
  bool first = true;
  for (const auto& [key, sent] : frames) {
    const std::vector<Clock::time_point>& answers = reports[key];
    for (size_t i = 0; i < sent.size(); ++i) {
      ++figures.queries;
      if (first || sent[i] < figures.firstFrame) figures.firstFrame = sent[i];
      first = false;
      // The first report after this frame and before the next frame of the same device.
      auto answer = std::lower_bound(answers.begin(), answers.end(), sent[i]);
      // With frames at 10 and 20 ms and one report at 25 ms, the first frame finds 25 ≥ 20 and
      // counts as unanswered. The second frame is answered in 5 ms.
      if (answer == answers.end() || (i + 1 < sent.size() && *answer >= sent[i + 1])) continue;
      ++figures.answered;
      figures.lastReport = std::max(figures.lastReport, *answer);
      figures.frameToStatusUs.push_back(std::chrono::duration<double, std::micro>(*answer - sent[i]).count());
    }
  }
  return figures;
}

}  // namespace bench
