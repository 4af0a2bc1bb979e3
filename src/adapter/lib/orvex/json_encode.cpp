/*
 * Writes each message record's keys into a JSON object the caller has already begun, as Marshal
 * does, so envelopes can also flatten a record into their own object. Small helpers cover optional
 * scalars, nested objects and lists, and they differ in how an absent optional is shown:
 * writeOrNull writes the key with null, while writeIfPresent and writeObjectIfPresent leave the
 * key out. Per-record writer functions are handed to the nested-object and list helpers as the
 * Fields callback, and those helpers open and close an object around each call.
 */
#include "adapter/lib/orvex/json_encode.h"

namespace adapter::orvex {

namespace {

using utils::JsonWriter;

// One overload for each scalar type the optional members use (uint64_t, uint8_t, bool, double);
// the member's type picks Uint, Bool or Float.
void writeValue(JsonWriter& out, uint64_t value) { out.Uint(value); }
void writeValue(JsonWriter& out, uint8_t value) { out.Uint(value); }
void writeValue(JsonWriter& out, bool value) { out.Bool(value); }
void writeValue(JsonWriter& out, double value) { out.Float(value); }

// An optional member without the "omitted" mark: null when absent.
template <class T>
void writeOrNull(JsonWriter& out, std::string_view key, const std::optional<T>& member) {
  // The key is always written, so an absent Switch becomes "switch":null.
  out.Key(key);
  if (member) {
    writeValue(out, *member);
  } else {
    out.Null();
  }
}

// An optional member marked "omitted when absent".
template <class T>
void writeIfPresent(JsonWriter& out, std::string_view key, const std::optional<T>& member) {
  // When the value is absent, neither key nor value is written, so a curtain command with only
  // Percent set to 30 gives {"percent":30}.
  if (!member) return;
  out.Key(key);
  writeValue(out, *member);
}

// A nested record written as an object of its own, left out when absent.
template <class T, class Fields>
void writeObjectIfPresent(JsonWriter& out, std::string_view key, const std::optional<T>& member, Fields fields) {
  // An absent nested record leaves no key, but a present one whose members are all absent still
  // writes an empty object such as "relay":{}.
  if (!member) return;
  out.Key(key);
  out.BeginObject();
  fields(out, *member);
  out.EndObject();
}

template <class T, class Fields>
void writeList(JsonWriter& out, std::string_view key, const std::vector<T>& list, Fields fields) {
  // The key and brackets are written even for an empty list, giving "iots":[].
  out.Key(key);
  out.BeginArray();
  for (const T& item : list) {
    out.BeginObject();
    fields(out, item);
    out.EndObject();
  }
  out.EndArray();
}

void writeAirSwitchCtrl(JsonWriter& out, const SinglePhaseAirSwitchCtrl& ctrl) {
  writeIfPresent(out, "switch", ctrl.Switch);
  writeIfPresent(out, "local_opt", ctrl.LocalOpt);
}

void writeRelayCtrl(JsonWriter& out, const RelayCtrl& ctrl) { writeIfPresent(out, "switch", ctrl.Switch); }

void writeInfraredCtrl(JsonWriter& out, const InfraredEmitterCtrl& ctrl) {
  writeIfPresent(out, "mode_id", ctrl.ModeID);
}

void writeCurtainCtrl(JsonWriter& out, const CurtainSwitchCtrl& ctrl) {
  writeIfPresent(out, "switch", ctrl.Switch);
  writeIfPresent(out, "percent", ctrl.Percent);
  writeIfPresent(out, "local_opt", ctrl.LocalOpt);
}

// Every air-switch status member is written, as null when absent.
void writeAirSwitchStatus(JsonWriter& out, const SinglePhaseAirSwitchStatus& status) {
  writeOrNull(out, "switch", status.Switch);
  writeOrNull(out, "local_opt", status.LocalOpt);
  writeOrNull(out, "power", status.Power);
}

void writeMeterStatus(JsonWriter& out, const SmartMeterStatus& status) {
  writeOrNull(out, "positive_power", status.PositivePower);
}

void writeRelayStatus(JsonWriter& out, const RelayStatus& status) {
  writeOrNull(out, "switch", status.Switch);
  // Power is a plain uint32_t, not an optional, so it is always written as a number, 0 included.
  out.Key("power");
  out.Uint(status.Power);
}

void writeInfraredStatus(JsonWriter& out, const InfraredEmitterStatus& status) {
  writeOrNull(out, "mode_id", status.ModeID);
}

void writeSmokeStatus(JsonWriter& out, const SmokeAlarmStatus& status) { writeOrNull(out, "status", status.Status); }

void writeWaterStatus(JsonWriter& out, const WaterSensorStatus& status) { writeOrNull(out, "status", status.Status); }

// The curtain mixes both styles: switch and percent are left out when absent, while local_opt
// becomes null.
void writeCurtainStatus(JsonWriter& out, const CurtainSwitchStatus& status) {
  writeIfPresent(out, "switch", status.Switch);
  writeIfPresent(out, "percent", status.Percent);
  writeOrNull(out, "local_opt", status.LocalOpt);
}

void writeModeConfig(JsonWriter& out, const InfraredEmitterModeConfig& mode) {
  out.Key("id");
  out.Uint(mode.ID);
  out.Key("modeName");
  out.String(mode.Name);
}

void writeMode(JsonWriter& out, const InfraredEmitterMode& mode) {
  out.Key("id");
  out.Uint(mode.ID);
  writeList(out, "mode", mode.Mode, writeModeConfig);
}

// These wrappers let the public WriteFields overloads be passed as list callbacks, where the
// overloaded name alone would not pick one overload.
void writeConfig(JsonWriter& out, const IOTConfig& config) { WriteFields(out, config); }
void writeRfPower(JsonWriter& out, const RfPower& power) { WriteFields(out, power); }

}  // namespace

void WriteFields(JsonWriter& out, const SubID& subId) {
  out.Key("id");
  out.Uint(subId.ID);
}

void WriteFields(JsonWriter& out, const IOTConfig& config) {
  out.Key("id");
  out.Uint(config.ID);
  out.Key("type");
  out.Uint(config.Type);
  out.Key("name");
  out.String(config.Name);
  out.Key("vID");
  out.Uint(config.VendorID);
  out.Key("pID");
  out.Uint(config.ProductID);
  out.Key("uri");
  out.String(config.URI);
}

void WriteFields(JsonWriter& out, const IOTConfigList& list) {
  writeList(out, "iots", list.List, writeConfig);
  writeList(out, "irDevModes", list.IRDevModes, writeMode);
}

void WriteFields(JsonWriter& out, const IOTCtrl& ctrl) {
  // The sub-device id is flattened into the command's own object as "id" and comes before any
  // command member.
  WriteFields(out, ctrl.SubID);
  writeObjectIfPresent(out, "singlePhaseAS", ctrl.SPAirSwitch, writeAirSwitchCtrl);
  writeObjectIfPresent(out, "relay", ctrl.RelayCtrl, writeRelayCtrl);
  writeObjectIfPresent(out, "infrared_emitter", ctrl.InfraredEmitterCtrl, writeInfraredCtrl);
  writeObjectIfPresent(out, "curtain", ctrl.Curtain, writeCurtainCtrl);
}

void WriteFields(JsonWriter& out, const IOTPowerClean& clean) { WriteFields(out, clean.SubID); }

void WriteFields(JsonWriter& out, const IOTStatus& status) {
  WriteFields(out, status.SubID);
  writeObjectIfPresent(out, "singlePhaseAS", status.SPAirSwitchStatus, writeAirSwitchStatus);
  writeObjectIfPresent(out, "meter", status.SMeterStatus, writeMeterStatus);
  writeObjectIfPresent(out, "relay", status.RelayStatus, writeRelayStatus);
  writeObjectIfPresent(out, "infrared_emitter", status.InfraredEmitterStatus, writeInfraredStatus);
  writeObjectIfPresent(out, "smoke", status.SmokeAlarmStatus, writeSmokeStatus);
  writeObjectIfPresent(out, "water", status.WaterSensorStatus, writeWaterStatus);
  writeObjectIfPresent(out, "curtain", status.CurtainStatus, writeCurtainStatus);
}

void WriteFields(JsonWriter& out, const DevEnvStatus& status) {
  out.Key("envs");
  // Absent readings give "envs":null, while present but empty ones give "envs":{}.
  if (!status.Envs) {
    out.Null();
    return;
  }
  // std::map keeps its keys in ascending byte order already.
  out.BeginObject();
  for (const auto& [name, value] : *status.Envs) {
    out.Key(name);
    // Readings are signed 64-bit values, so they are written with Int rather than Uint.
    out.Int(value);
  }
  out.EndObject();
}

void WriteFields(JsonWriter& out, const TTMsg& msg) {
  WriteFields(out, msg.SubID);
  out.Key("resIndex");
  // resIndex is always written, even when it is 0.
  out.Uint(msg.ResIndex);
  out.Key("msg");
  out.String(msg.Msg);
}

void WriteFields(JsonWriter& out, const RfPower& power) {
  out.Key("id");
  out.Uint(power.ID);
  out.Key("period");
  // Period and power are signed and written with Int, while the id goes through Uint.
  out.Int(power.Period);
  out.Key("power");
  out.Int(power.Power);
}

void WriteFields(JsonWriter& out, const DevPowerStatus& status) {
  out.Key("idx");
  out.Int(status.Index);
  out.Key("period");
  out.Int(status.Period);
  out.Key("timestamp");
  out.Int(status.Timestamp);
  // Each RfPower becomes one object in the "rf" array, with the same keys a standalone RfPower
  // has.
  writeList(out, "rf", status.Rf, writeRfPower);
}

}  // namespace adapter::orvex
