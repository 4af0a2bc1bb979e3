// A page's greeting on serve's stream: the building as it is, in parts that
// the server makes one at a time, each once the page has taken the one
// before, so that a page costs serve one part of a large building at a time.
// The first part, a "building" event, holds serve's clock, the broker's
// state and the first rows in the page's default order (what it draws
// first); "building-rows" events bring the rest in that order. Each part says
// whether more follows ("more"): the last one says false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "iot-trace/building.h"

namespace iot_trace {

class BuildingGreeting {
 public:
  // Rows in one part: as many as the page draws at once.
  static constexpr size_t kRowsPerPart = 200;

  // `now`: serve's clock, in ms since the epoch.
  BuildingGreeting(const Building& building, Building::Json broker, int64_t now);

  // The next part, a whole event; empty once every part was given.
  std::string next();

 private:
  const Building& building_;
  const Building::Json broker_;
  const int64_t now_;
  std::optional<Building::Key> after_;  // the last row given
  bool first_ = true;
  bool done_ = false;
};

}  // namespace iot_trace
