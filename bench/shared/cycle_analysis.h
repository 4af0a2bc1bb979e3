// Figures of one poll cycle, from what the observer heard: every query frame
// is matched with the first status report for the same gateway and
// sub-device that follows it.
#pragma once

#include <vector>

#include "bus_log.h"

namespace bench {

struct CycleWindow {
  Clock::time_point from;  // first adapter output of the cycle
  Clock::time_point to;    // last adapter output of the cycle
};

struct CycleFigures {
  size_t queries = 0;   // query frames sent
  size_t answered = 0;  // frames followed by their status report
  Clock::time_point firstFrame{};
  Clock::time_point lastReport{};  // the last report that answers a frame
  std::vector<double> frameToStatusUs;
  // The stages of each answered query, when the answers were heard too:
  // frame to the gateway's answer (broker, simulator, broker), answer to the
  // status report (the adapter), and status report to the gateway's next
  // frame (the adapter).
  std::vector<double> frameToAnswerUs;
  std::vector<double> answerToStatusUs;
  std::vector<double> statusToNextFrameUs;

  double spanSeconds() const { return std::chrono::duration<double>(lastReport - firstFrame).count(); }
  // The span over the number of queries.
  double perQueryUs() const { return queries ? spanSeconds() * 1e6 / static_cast<double>(queries) : 0; }
  double answeredPerSecond() const { return spanSeconds() > 0 ? static_cast<double>(answered) / spanSeconds() : 0; }
};

CycleFigures AnalyseCycle(const std::vector<Heard>& heard, const CycleWindow& window);

}  // namespace bench
