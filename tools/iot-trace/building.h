// The building as the page shows it: every sub-device of every gateway seen,
// with its configuration, presence, last values, recent answers and failures,
// and its recent history as `watch` prints it. Fed with the tracker's
// exchanges and the configurations and commands seen on the broker; it keeps
// what changed until the page's next update takes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "adapter/lib/orvex/config.h"
#include "iot-trace/exchange.h"
#include "iot-trace/last_few.h"

namespace iot_trace {

class Tracker;

class Building {
 public:
  using Json = nlohmann::ordered_json;
  using WallClock = std::chrono::system_clock;

  // `tracker` names the models of configured sub-devices.
  explicit Building(const Tracker& tracker) : tracker_(tracker) {}

  // A message seen on the broker: the sub-device lists and the commands (the
  // tracker has seen it first).
  void take(const std::string& topic, const std::string& body, WallClock::time_point wall);
  void configure(const std::string& gateway, const adapter::orvex::IOTConfigList& list, WallClock::time_point wall);
  // An IotCtrl body for `gateway`.
  void command(const std::string& gateway, const std::string& body, WallClock::time_point wall);
  // An exchange of the tracker.
  void add(const Exchange& exchange);

  // Every row, and the rows changed (or gone) since the last call.
  Json rows() const;
  // Up to `count` rows in order, after the row of `after` (from the first
  // when empty), which moves to the last row given: a large building is
  // read in parts, and rows added or removed between them are no matter.
  using Key = std::pair<std::string, uint16_t>;
  Json rowsAfter(std::optional<Key>& after, size_t count) const;
  // Whether a row follows the row of `key` (which may be gone).
  bool hasRowAfter(const Key& key) const { return devices_.upper_bound(key) != devices_.end(); }
  struct Changes {
    Json rows = Json::array();
    Json removed = Json::array();  // [{"gw":..,"id":..}]
    bool empty() const { return rows.empty() && removed.empty(); }
  };
  Changes takeChanges();
  // Forgets what changed, when nobody looks.
  void discardChanges();
  // The history and plot of one sub-device; null when unknown.
  Json detail(const std::string& gateway, uint16_t id) const;

  size_t devices() const { return devices_.size(); }

 private:
  // Enough for the last few poll cycles and a command's follow-ups.
  static constexpr size_t kHistoryLines = 12;
  // The answered share and median round trip are over this many queries.
  static constexpr size_t kRecentQueries = 10;

  struct Outcome {
    bool answered = false;
    std::optional<double> rttMs;
  };
  struct Failure {
    std::string kind;
    std::string text;
    WallClock::time_point at;
  };
  struct Device {
    std::string model;
    std::string name;
    std::string uri;
    std::optional<bool> online;
    WallClock::time_point since;
    Json values = Json::object();  // the last value of every member reported, by block
    std::string valuesText;
    std::optional<WallClock::time_point> answeredAt;
    LastFew<Outcome, kRecentQueries> recent;
    std::optional<Failure> failure;
    bool failing = false;  // the last query failed
    LastFew<std::string, kHistoryLines> history;
    std::string plotted;  // the value plotted: "power", "energy", "temperature"
    std::deque<std::pair<WallClock::time_point, double>> points;
  };

  Device& device(const std::string& gateway, uint16_t id);
  void record(Device& device, const Exchange& exchange);
  void answered(Device& device, const Exchange& exchange);
  void plot(Device& device, WallClock::time_point at);
  Json row(const Key& key, const Device& device) const;

  const Tracker& tracker_;
  std::map<Key, Device> devices_;
  std::set<Key> changed_;
  std::set<Key> removed_;
};

}  // namespace iot_trace
