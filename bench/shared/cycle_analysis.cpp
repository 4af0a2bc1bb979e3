/*
 * Measures one poll cycle from recorded messages. Frames, status reports and answers inside the
 * window are decoded from their JSON bodies and grouped by gateway and sub-device id. Each frame
 * is matched with the first report before that device's next frame, and, where answers were heard,
 * the match is split into stages. The lookups are binary searches, so each list of times must be
 * in time order.
 */
#include "cycle_analysis.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

namespace bench {
namespace {

// subId -1 means the body had no integer "id"; a missing resIndex reads as 0.
struct Addressed {
  std::string gateway;
  long subId = -1;
  long resIndex = 0;
};

// "/orvex/device/<direction>/<gateway>/<primitive>" or, for an answer,
// "/iot/output/<gateway>": the gateway segment.
std::string GatewayOf(const Heard& heard) {
  // For "/orvex/device/up/GW7/TTMsg", end is the slash before TTMsg and begin the slash before
  // GW7, which gives "GW7". For "/iot/output/GW7", end is the topic's size and begin its last
  // slash.
  const size_t end = heard.kind == HeardKind::answer ? heard.topic.size() : heard.topic.rfind('/');
  const size_t begin = heard.topic.rfind('/', end - 1);
  return heard.topic.substr(begin + 1, end - begin - 1);
}

Addressed Decode(const Heard& heard) {
  Addressed addressed;
  addressed.gateway = GatewayOf(heard);
  // With exceptions off, bad JSON yields a value that is not an object, so subId stays -1 and the
  // message is skipped later.
  auto body = nlohmann::json::parse(heard.body, nullptr, false);
  if (!body.is_object()) return addressed;
  if (auto id = body.find("id"); id != body.end() && id->is_number_integer()) addressed.subId = id->get<long>();
  if (auto index = body.find("resIndex"); index != body.end() && index->is_number_integer()) {
    addressed.resIndex = index->get<long>();
  }
  return addressed;
}

using DeviceKey = std::pair<std::string, long>;
using Times = std::vector<Clock::time_point>;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The stages of one answered query: its answer is the first one heard after
// the frame, its successor the gateway's next frame after the report.
void AddStages(Clock::time_point frame, Clock::time_point report, const Times& answers, const Times& gatewayFrames,
               CycleFigures& figures) {
  // The first answer at or after the frame; it is dropped if it comes after the report, so that
  // query gets no stage figures.
  auto answer = std::lower_bound(answers.begin(), answers.end(), frame);
  if (answer == answers.end() || *answer > report) return;
  // The gateway's first frame strictly after the report, from any of its sub-devices.
  auto next = std::upper_bound(gatewayFrames.begin(), gatewayFrames.end(), report);
  figures.frameToAnswerUs.push_back(Micros(*answer - frame));
  figures.answerToStatusUs.push_back(Micros(report - *answer));
  // A gateway's last query has no next frame, so it adds no figure here.
  if (next != gatewayFrames.end()) figures.statusToNextFrameUs.push_back(Micros(*next - report));
}

}  // namespace

CycleFigures AnalyseCycle(const std::vector<Heard>& heard, const CycleWindow& window) {
  std::map<DeviceKey, std::vector<Clock::time_point>> frames;
  std::map<DeviceKey, std::vector<Clock::time_point>> reports;
  std::map<DeviceKey, std::vector<Clock::time_point>> answers;
  std::map<std::string, std::vector<Clock::time_point>> gatewayFrames;
  for (const Heard& message : heard) {
    // Both ends of the window are inclusive.
    if (message.at < window.from || message.at > window.to) continue;
    if (message.kind != HeardKind::frame && message.kind != HeardKind::status && message.kind != HeardKind::answer) {
      continue;
    }
    const Addressed addressed = Decode(message);
    if (addressed.subId < 0) continue;
    const DeviceKey key{addressed.gateway, addressed.subId};
    // Frames whose resIndex is 0 or missing are not counted as queries.
    if (message.kind == HeardKind::frame && addressed.resIndex != 0) {
      frames[key].push_back(message.at);
      gatewayFrames[addressed.gateway].push_back(message.at);
    }
    if (message.kind == HeardKind::status) reports[key].push_back(message.at);
    if (message.kind == HeardKind::answer) answers[key].push_back(message.at);
  }
  // The binary search in AddStages needs each gateway's frames in time order.
  for (auto& [gateway, sent] : gatewayFrames) std::sort(sent.begin(), sent.end());

  // operator[] inserts an empty list for a device with no answers, and AddStages then returns at
  // once. The map is reached through this lambda because the loop below declares its own
  // `answers`.
  auto answersOf = [&answers](const DeviceKey& key) -> const std::vector<Clock::time_point>& { return answers[key]; };
  CycleFigures figures;
  bool first = true;
  for (const auto& [key, sent] : frames) {
    // This `answers` holds the device's status reports, not the gateway's answers.
    const std::vector<Clock::time_point>& answers = reports[key];
    for (size_t i = 0; i < sent.size(); ++i) {
      ++figures.queries;
      // The flag is needed because firstFrame starts at the clock's epoch, which is earlier than
      // any real frame.
      if (first || sent[i] < figures.firstFrame) figures.firstFrame = sent[i];
      first = false;
      // The first report after this frame and before the next frame of the same device.
      auto answer = std::lower_bound(answers.begin(), answers.end(), sent[i]);
      // With frames at 10 ms and 20 ms and one report at 25 ms, the frame at 10 ms is unanswered
      // because 25 ≥ 20, and the frame at 20 ms takes the report.
      if (answer == answers.end() || (i + 1 < sent.size() && *answer >= sent[i + 1])) continue;
      ++figures.answered;
      figures.lastReport = std::max(figures.lastReport, *answer);
      figures.frameToStatusUs.push_back(Micros(*answer - sent[i]));
      // gatewayFrames[key.first] exists, since each frame was also added to its gateway's list.
      AddStages(sent[i], *answer, answersOf(key), gatewayFrames[key.first], figures);
    }
  }
  return figures;
}

}  // namespace bench
