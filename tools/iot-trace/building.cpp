/*
 * Keeps the page's view of each sub-device in a map sorted by gateway and id. take routes
 * configuration lists to configure and IotCtrl bodies to command, and add folds in the tracker's
 * exchanges. All three reach a row through device(), which marks its key changed. Rows are built
 * as JSON on demand, and takeChanges hands over the changed and removed keys once, then clears
 * them. A key is never in both changed_ and removed_.
 */
#include "iot-trace/building.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "adapter/lib/mqtt/body_primitive.h"
#include "adapter/lib/topic/topic.h"
#include "iot-trace/median.h"
#include "iot-trace/sub_device.h"
#include "iot-trace/tracker.h"

namespace iot_trace {
namespace {

using Json = Building::Json;

// Plot points are kept for at most this span and at most kPlotPoints, whichever trims more.
constexpr auto kPlotSpan = std::chrono::hours(1);
// One point a poll (once a minute) and a command's follow-ups fit.
constexpr size_t kPlotPoints = 180;

int64_t Millis(Building::WallClock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

Json OptionalMillis(const std::optional<Building::WallClock::time_point>& time) {
  return time ? Json(Millis(*time)) : Json();
}

// The value a plot shows, from a record's members, in the order preferred.
struct Plotted {
  const char* name;
  const char* block;  // nullptr: any block
  const char* key;
  double divisor;
  const char* unit;
};
// Order matters: the first entry a device reports is the one it is plotted by from then on. For
// example, a device reporting both power and temperature plots power.
constexpr Plotted kPlotted[] = {
    {"power", nullptr, "power", 1, ""},
    {"energy", nullptr, "positive_power", 1, "kWh"},
    {"temperature", "envs", "temperature", 10, "°C"},
};

// Scans every block unless one is named and returns the first numeric match divided by the
// divisor. For example, a temperature of 215 in envs plots as 21.5.
std::optional<double> PlottedValue(const Json& values, const Plotted& plotted) {
  for (const auto& [block, members] : values.items()) {
    if (!members.is_object() || (plotted.block && block != plotted.block)) continue;
    const auto found = members.find(plotted.key);
    if (found != members.end() && found->is_number()) return found->get<double>() / plotted.divisor;
  }
  return std::nullopt;
}

}  // namespace

void Building::take(const std::string& topic, const std::string& body, WallClock::time_point wall) {
  const auto [value, error] = adapter::topic::GetTopicValue(topic);
  // Topics that do not parse, or that carry no gateway id, are ignored.
  if (error || !value || value->ID.empty()) return;
  if (value->AppName == "orvex" && value->Primitive == "IotCfg") {
    adapter::orvex::IOTConfigList list;
    if (!list.Unpack(body)) configure(value->ID, list, wall);
  } else if (value->AppName == "iot" && value->Direction == adapter::topic::kDirectionInput &&
             adapter::mqtt::primitiveFromBody(body).first == "IotCtrl") {
    command(value->ID, body, wall);
  }
}

Building::Device& Building::device(const std::string& gateway, uint16_t id) {
  // Every access marks the key changed and cancels an earlier removal, so a device that reappears
  // is sent as a row. operator[] creates it with default fields.
  const Key key{gateway, id};
  removed_.erase(key);
  changed_.insert(key);
  return devices_[key];
}

void Building::configure(const std::string& gateway, const adapter::orvex::IOTConfigList& list,
                         WallClock::time_point wall) {
  std::set<uint16_t> listed;
  for (const auto& config : list.List) {
    listed.insert(config.ID);
    Device& sub = device(gateway, config.ID);
    const SubDevice* known = tracker_.subDevice(gateway, config.ID);
    // A model is kept only when it has a driver; otherwise the model is cleared and the problem
    // goes into the note.
    sub.model = known && known->driver ? known->model : "";
    sub.name = config.Name;
    sub.uri = config.URI;
    Exchange configured;
    configured.time = wall;
    configured.kind = Kind::config;
    configured.gateway = gateway;
    configured.id = config.ID;
    configured.model = sub.model;
    configured.note = fmt::format("vendor {} product {}, {}", config.VendorID, config.ProductID, config.URI);
    if (known && !known->driver) configured.note += " (" + known->problem + ")";
    record(sub, configured);
  }
  // Devices of this gateway missing from the new list are erased and reported as removed.
  // lower_bound at id 0 starts at the gateway's first key, and the loop stops at the next gateway.
  for (auto it = devices_.lower_bound({gateway, 0}); it != devices_.end() && it->first.first == gateway;) {
    if (listed.contains(it->first.second)) {
      ++it;
      continue;
    }
    changed_.erase(it->first);
    removed_.insert(it->first);
    it = devices_.erase(it);
  }
}

void Building::command(const std::string& gateway, const std::string& body, WallClock::time_point wall) {
  const Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_number_unsigned()) return;
  const auto id = parsed["id"].get<uint16_t>();
  // Only the device record's members: the envelope (its token) is not shown.
  Json members = Json::object();
  for (const auto& [key, value] : parsed.items()) {
    if (value.is_object()) members[key] = value;
  }
  Device& sub = device(gateway, id);
  Exchange command;
  command.time = wall;
  command.kind = Kind::command;
  command.gateway = gateway;
  command.id = id;
  command.model = sub.model;
  command.note = "IotCtrl: " + DescribeValues(members);
  record(sub, command);
}

void Building::add(const Exchange& exchange) {
  // Config exchanges are skipped because configure records them itself; an exchange without an id
  // or gateway has no row.
  if (!exchange.id || exchange.kind == Kind::config || exchange.gateway.empty()) return;
  Device& sub = device(exchange.gateway, *exchange.id);
  if (!exchange.model.empty()) sub.model = exchange.model;
  if (exchange.kind == Kind::presence) {
    // since moves only when presence flips, so repeated reports keep the time of the last change.
    const bool online = exchange.note == "reported online";
    if (sub.online != online) sub.since = exchange.time;
    sub.online = online;
  }
  if (exchange.decoded) answered(sub, exchange);
  // Only queries feed the recent outcomes, and a query counts as answered only if it decoded and
  // did not fail.
  if (exchange.isQuery()) {
    sub.recent.push({exchange.decoded && !exchange.failed(), exchange.rttMs});
    sub.failing = exchange.failed();
  }
  // failure keeps the last failure even after later queries succeed, while failing clears on the
  // next successful query.
  if (exchange.failed()) sub.failure = Failure{exchange.errorKind, exchange.error, exchange.time};
  record(sub, exchange);
}

void Building::answered(Device& sub, const Exchange& exchange) {
  for (const auto& [block, members] : exchange.values.items()) {
    if (!members.is_object()) continue;
    for (const auto& [key, value] : members.items()) {
      // Values merge member by member, and nulls are skipped, so a partial answer keeps earlier
      // values.
      if (!value.is_null()) sub.values[block][key] = value;
    }
  }
  sub.valuesText = DescribeValues(sub.values);
  sub.answeredAt = exchange.time;
  plot(sub, exchange.time);
}

void Building::plot(Device& sub, WallClock::time_point at) {
  for (const auto& plotted : kPlotted) {
    // Once a device has a plotted name, only that entry is tried, so its series never switches
    // quantity.
    if (!sub.plotted.empty() && sub.plotted != plotted.name) continue;
    const auto value = PlottedValue(sub.values, plotted);
    if (!value) continue;
    sub.plotted = plotted.name;
    // Then drops points from the front while there are more than kPlotPoints or the oldest is over
    // an hour older than this one.
    sub.points.emplace_back(at, *value);
    while (sub.points.size() > kPlotPoints || at - sub.points.front().first > kPlotSpan) sub.points.pop_front();
    return;
  }
}

void Building::record(Device& sub, const Exchange& exchange) { sub.history.push(FormatText(exchange, false)); }

Json Building::row(const Key& key, const Device& sub) const {
  Json row{{"gw", key.first}, {"id", key.second}, {"model", sub.model}, {"name", sub.name}, {"uri", sub.uri}};
  // online stays null until a presence report arrives, and since is sent only once online is set.
  row["online"] = sub.online ? Json(*sub.online) : Json();
  row["since"] = sub.online ? Json(Millis(sub.since)) : Json();
  row["values"] = sub.valuesText;
  row["answered"] = OptionalMillis(sub.answeredAt);
  std::vector<double> rtts;
  size_t answered = 0;
  for (const auto& outcome : sub.recent) {
    if (!outcome.answered) continue;
    ++answered;
    if (outcome.rttMs) rtts.push_back(*outcome.rttMs);
  }
  // share is answered queries over recent ones, so 7 of 10 gives 0.7. The median uses only
  // answered round trips and is rounded to 0.1 ms.
  row["share"] = sub.recent.empty() ? Json() : Json(static_cast<double>(answered) / sub.recent.size());
  row["median"] = rtts.empty() ? Json() : Json(std::round(Median(rtts) * 10) / 10);
  row["failure"] = sub.failure
                       ? Json{{"kind", sub.failure->kind}, {"text", sub.failure->text}, {"at", Millis(sub.failure->at)}}
                       : Json();
  row["failing"] = sub.failing;
  return row;
}

Json Building::rows() const {
  Json all = Json::array();
  for (const auto& [key, sub] : devices_) all.push_back(row(key, sub));
  return all;
}

Json Building::rowsAfter(std::optional<Key>& after, size_t count) const {
  Json part = Json::array();
  // Resuming after the key, not at it, still works when that key was removed. after moves to each
  // row given.
  for (auto it = after ? devices_.upper_bound(*after) : devices_.begin(); it != devices_.end() && part.size() < count;
       ++it) {
    part.push_back(row(it->first, it->second));
    after = it->first;
  }
  return part;
}

void Building::discardChanges() {
  changed_.clear();
  removed_.clear();
}

Building::Changes Building::takeChanges() {
  Changes changes;
  // at() holds because every removal also erases the key from changed_.
  for (const auto& key : changed_) changes.rows.push_back(row(key, devices_.at(key)));
  for (const auto& [gateway, id] : removed_) changes.removed.push_back({{"gw", gateway}, {"id", id}});
  changed_.clear();
  removed_.clear();
  return changes;
}

Json Building::detail(const std::string& gateway, uint16_t id) const {
  const auto found = devices_.find({gateway, id});
  if (found == devices_.end()) return Json();
  const Device& sub = found->second;
  Json history = Json::array();
  for (const auto& line : sub.history) history.push_back(line);
  Json detail{{"gw", gateway}, {"id", id}, {"history", std::move(history)}};
  detail["plot"] = Json();
  // Only the entry named by plotted matches, so the plot stays null for a device that never
  // reported a plotted value.
  for (const auto& plotted : kPlotted) {
    if (sub.plotted != plotted.name) continue;
    Json points = Json::array();
    for (const auto& [at, value] : sub.points) points.push_back({Millis(at), value});
    detail["plot"] = {{"name", plotted.name}, {"unit", plotted.unit}, {"points", points}};
  }
  return detail;
}

}  // namespace iot_trace
