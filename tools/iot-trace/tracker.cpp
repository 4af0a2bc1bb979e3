/*
 * Sorts broker messages by topic into per-gateway state and turns them into Exchange records
 * handed to the sink. A query frame with a nonzero request index stays open under that index until
 * its answer, the gateway's next frame, or expire() ends it. A decoded answer then waits for the
 * adapter's IotStatus, and for environment readings also ThirdPartEnvsReport, before it is
 * emitted. givenUp remembers when each abandoned query was seen, so an answer that turns up later
 * is called late rather than unmatched. Without a next frame, only expire() ends waits that have
 * run out, so it must be called regularly.
 */
#include "iot-trace/tracker.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "adapter/lib/orvex/ttmsg.h"
#include "adapter/lib/topic/topic.h"
#include "iot-trace/decode.h"

namespace iot_trace {
namespace {

double Millis(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }
double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Prefers the id the answer carried, then the query's id, and falls back to 0 when neither is set.
uint16_t AnsweredId(const Exchange& exchange) { return exchange.answerId.value_or(exchange.id.value_or(0)); }

// Builds the note of a config event, for example "2 sub-devices: #3 <model>, #7 (<problem>)" when
// sub-device 7 has no driver.
std::string DeviceList(const std::map<uint16_t, std::shared_ptr<const SubDevice>>& devices) {
  std::string text = fmt::format("{} sub-device{}", devices.size(), devices.size() == 1 ? "" : "s");
  const char* separator = ": ";
  for (const auto& [id, device] : devices) {
    text += fmt::format("{}#{} {}", separator, id, device->driver ? device->model : "(" + device->problem + ")");
    separator = ", ";
  }
  return text;
}

}  // namespace

Tracker::Tracker(Sink sink, TrackerTiming timing) : sink_(std::move(sink)), timing_(timing) {}

void Tracker::configure(const std::string& name, const adapter::orvex::IOTConfigList& list,
                        WallClock::time_point wall) {
  Gateway& gateway = gateways_[name];
  gateway.configured = true;
  // As the adapter does, an unchanged sub-device keeps its driver (and what
  // the driver remembers).
  std::map<uint16_t, std::shared_ptr<const SubDevice>> devices;
  // Sub-devices missing from the new list are dropped, because the whole map is replaced below.
  for (const auto& config : list.List) {
    const auto kept = gateway.devices.find(config.ID);
    // Only an unchanged config reuses the shared sub-device; any change makes a fresh one with a
    // fresh driver.
    const bool same = kept != gateway.devices.end() && kept->second->config == config;
    devices[config.ID] = same ? kept->second : MakeSubDevice(config);
  }
  gateway.devices = std::move(devices);
  Exchange configured = event(Kind::config, name, std::nullopt, wall);
  configured.note = DeviceList(gateway.devices);
  sink_(configured);
}

void Tracker::take(const std::string& topic, const std::string& body, Clock::time_point now,
                   WallClock::time_point wall) {
  const auto [value, error] = adapter::topic::GetTopicValue(topic);
  // Messages whose topic cannot be parsed or names no gateway are ignored.
  if (error || !value || value->ID.empty()) return;
  if (value->AppName == "iot" && value->Direction == adapter::topic::kDirectionOutput) {
    answerSeen(value->ID, body, now, wall);
  } else if (value->AppName != "orvex") {
    return;
  } else if (value->Direction == adapter::topic::kDirectionInput && value->Primitive == "TTMsg") {
    frameSent(value->ID, body, now, wall);
  } else if (value->Primitive == "IotCfg") {
    adapter::orvex::IOTConfigList list;
    // Unpack reports a failure as true, so the list is applied only when it unpacks; the same test
    // guards the frames below.
    if (!list.Unpack(body)) configure(value->ID, list, wall);
  } else if (value->Primitive == "IotStatus") {
    statusReported(value->ID, body, wall);
  } else if (value->Primitive == "ThirdPartEnvsReport") {
    readingsReported(value->ID);
  }
}

void Tracker::frameSent(const std::string& name, const std::string& body, Clock::time_point now,
                        WallClock::time_point wall) {
  adapter::orvex::TTMsg frame;
  if (frame.Unpack(body)) return;
  Gateway& gateway = gateways_[name];
  // The runner takes a new frame only when it is done with the previous one.
  if (gateway.awaiting) reportMissing(gateway);
  // The indices are copied first because giveUp erases from gateway.open while the loop would
  // still be walking it.
  std::vector<int> given;
  for (const auto& [index, open] : gateway.open) given.push_back(index);
  for (int index : given) giveUp(gateway, index, now);

  const uint16_t id = frame.SubID.ID;
  Exchange exchange = Ask(device(gateway, id), id, frame.Msg);
  exchange.time = wall;
  exchange.gateway = name;
  exchange.resIndex = frame.ResIndex;
  const auto control = gateway.lastControl.find(id);
  // For example, a query 10 s after a control frame for the same sub-device counts as a follow-up
  // with the 16 s window; at 20 s it is a plain poll.
  const bool followsCommand = control != gateway.lastControl.end() && now - control->second < timing_.followUpWindow;
  exchange.kind = followsCommand ? Kind::followUp : Kind::poll;
  // A command goes out as a control frame; a driver may also send it as a
  // query, whose answer echoes it.
  if (frame.ResIndex == 0 || exchange.request.write) {
    exchange.kind = Kind::control;
    gateway.lastControl[id] = now;
  }
  // Request index 0 means no answer is awaited, so the exchange is emitted at once and never
  // opened.
  if (frame.ResIndex == 0) {
    sink_(exchange);
    return;
  }
  // A reused index no longer counts as given up, so its answer is matched to the new query instead
  // of being called late.
  gateway.givenUp.erase(frame.ResIndex);
  gateway.open[frame.ResIndex] = Open{std::move(exchange), now};
}

void Tracker::answerSeen(const std::string& name, const std::string& body, Clock::time_point now,
                         WallClock::time_point wall) {
  adapter::orvex::TTMsg frame;
  if (frame.Unpack(body)) return;
  Gateway& gateway = gateways_[name];
  const uint16_t id = frame.SubID.ID;
  const auto open = gateway.open.find(frame.ResIndex);
  // An answer with no open query is late if its index was given up within the memory window,
  // otherwise unmatched.
  if (open == gateway.open.end()) {
    Exchange exchange = event(Kind::answer, name, id, wall);
    exchange.resIndex = frame.ResIndex;
    exchange.answer = frame.Msg;
    const auto given = gateway.givenUp.find(frame.ResIndex);
    if (given != gateway.givenUp.end()) {
      exchange.errorKind = kLate;
      // givenUp holds the query's time, so with a query at t and an answer at t+5.3 s the text
      // reads 5.3 s against the 4 s wait.
      exchange.error = fmt::format("answer to request {} came {:.1f} s after its query, the adapter waits {:.0f} s",
                                   frame.ResIndex, Seconds(now - given->second), Seconds(timing_.answerWait));
    } else {
      exchange.errorKind = kUnmatched;
      exchange.error = fmt::format("no open query with request index {}", frame.ResIndex);
    }
    sink_(exchange);
    return;
  }
  Open query = std::move(open->second);
  gateway.open.erase(open);
  Exchange& exchange = query.exchange;
  exchange.rttMs = Millis(now - query.seen);
  Answer(exchange, device(gateway, id), id, frame.Msg);
  // An unknown sub-device before any list has been seen is explained as a missing list, not a
  // wrong id.
  if (exchange.errorKind == kUnknownDevice && !gateway.configured) {
    exchange.error = "no sub-device list of the gateway seen yet (it comes with the next IotCfg, or from --config)";
  }
  // An answer the driver could not decode gets no report to wait for, so it is emitted now.
  if (!exchange.decoded) {
    sink_(exchange);
    return;
  }
  // Environment answers need both IotStatus and ThirdPartEnvsReport before the deadline, which is
  // reportWait after the answer.
  const bool environment = exchange.values.contains("envs");
  gateway.awaiting = AwaitingReport{std::move(exchange), now + timing_.reportWait, environment, false};
}

void Tracker::statusReported(const std::string& name, const std::string& body, WallClock::time_point wall) {
  const auto report = nlohmann::json::parse(body, nullptr, false);
  // Bodies that are not JSON objects with an unsigned id are ignored.
  if (!report.is_object() || !report.contains("id") || !report["id"].is_number_unsigned()) return;
  const auto id = report["id"].get<uint16_t>();
  // A status is bare when it carries no keys but primative, online and id.
  bool bare = true;
  for (const auto& [key, value] : report.items()) {
    if (key != "primative" && key != "online" && key != "id") bare = false;
  }
  Gateway& gateway = gateways_[name];
  if (gateway.awaiting && AnsweredId(gateway.awaiting->exchange) == id) {
    // A non-environment answer is completed by any IotStatus for its sub-device, bare or not.
    if (!gateway.awaiting->environment) {
      gateway.awaiting->exchange.report = "IotStatus";
      sink_(gateway.awaiting->exchange);
      gateway.awaiting.reset();
      return;
    }
    // For environment answers, a bare status only marks the first half; the readings report must
    // still follow.
    if (bare) {
      gateway.awaiting->statusSeen = true;
      return;
    }
  }
  // A non-bare status that matched nothing is dropped; only bare ones become presence events.
  if (!bare) return;
  Exchange presence = event(Kind::presence, name, id, wall);
  presence.note = report.value("online", false) ? "reported online" : "reported offline";
  sink_(presence);
}

void Tracker::readingsReported(const std::string& name) {
  Gateway& gateway = gateways_[name];
  // A readings report counts only after the bare status for an environment answer; otherwise it is
  // ignored.
  if (!gateway.awaiting || !gateway.awaiting->environment || !gateway.awaiting->statusSeen) return;
  gateway.awaiting->exchange.report = "IotStatus+ThirdPartEnvsReport";
  sink_(gateway.awaiting->exchange);
  gateway.awaiting.reset();
}

void Tracker::giveUp(Gateway& gateway, int index, Clock::time_point now) {
  const auto open = gateway.open.find(index);
  if (open == gateway.open.end()) return;
  Exchange& exchange = open->second.exchange;
  exchange.errorKind = kTimeout;
  exchange.error = fmt::format("no answer within {:.0f} s", Seconds(timing_.answerWait));
  // The tracer sees the query a little after the adapter sent it: only a
  // clearly shorter wait is the adapter's own doing.
  if (now - open->second.seen < timing_.answerWait * 9 / 10) exchange.error += " (the adapter went on earlier)";
  sink_(exchange);
  // The query's own time is kept, so the late-answer message measures from the query.
  gateway.givenUp[index] = open->second.seen;
  gateway.open.erase(open);
}

void Tracker::reportMissing(Gateway& gateway) {
  // Callers check gateway.awaiting first; this dereferences it unconditionally.
  AwaitingReport& awaiting = *gateway.awaiting;
  awaiting.exchange.errorKind = kNoReport;
  awaiting.exchange.error = awaiting.statusSeen ? "no ThirdPartEnvsReport followed" : "no report followed";
  sink_(awaiting.exchange);
  gateway.awaiting.reset();
}

void Tracker::expire(Clock::time_point now) {
  for (auto& [name, gateway] : gateways_) {
    std::vector<int> overdue;
    for (const auto& [index, open] : gateway.open) {
      if (now - open.seen >= timing_.answerWait) overdue.push_back(index);
    }
    for (int index : overdue) giveUp(gateway, index, now);
    if (gateway.awaiting && now >= gateway.awaiting->deadline) reportMissing(gateway);
    // After lateAnswerMemory past the query, an index is forgotten, so an even later answer is
    // reported as unmatched.
    std::erase_if(gateway.givenUp, [&](const auto& entry) { return now - entry.second > timing_.lateAnswerMemory; });
  }
}

Exchange Tracker::event(Kind kind, const std::string& gateway, std::optional<uint16_t> id,
                        WallClock::time_point wall) const {
  Exchange exchange;
  exchange.time = wall;
  exchange.kind = kind;
  exchange.gateway = gateway;
  exchange.id = id;
  const auto known = gateways_.find(gateway);
  // The model is filled only when an id is given and the gateway and sub-device are known.
  if (id && known != gateways_.end()) {
    if (const SubDevice* sub = device(known->second, *id)) exchange.model = sub->model;
  }
  return exchange;
}

const SubDevice* Tracker::subDevice(const std::string& gateway, uint16_t id) const {
  const auto known = gateways_.find(gateway);
  return known == gateways_.end() ? nullptr : device(known->second, id);
}

const SubDevice* Tracker::device(const Gateway& gateway, uint16_t id) const {
  const auto found = gateway.devices.find(id);
  return found == gateway.devices.end() ? nullptr : found->second.get();
}

}  // namespace iot_trace
