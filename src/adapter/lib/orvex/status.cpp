/*
 * Decodes an IOTStatus body into the sub-device id and any of the seven device-kind status
 * objects, each read by its own member reader. A kind whose key is missing or null leaves that
 * optional empty, while a present object fills it even when none of its keys matched. A mistyped
 * or out-of-range value anywhere, such as "switch":300 into a uint8, fails the whole body and
 * leaves the record untouched.
 */
#include "adapter/lib/orvex/status.h"

#include "adapter/lib/orvex/json_decode.h"

namespace adapter::orvex {

namespace {

void readAirSwitchStatus(json::ObjectReader& in, SinglePhaseAirSwitchStatus& status) {
  in.read("switch", status.Switch);
  in.read("local_opt", status.LocalOpt);
  in.read("power", status.Power);
}

void readMeterStatus(json::ObjectReader& in, SmartMeterStatus& status) {
  in.read("positive_power", status.PositivePower);
}

void readRelayStatus(json::ObjectReader& in, RelayStatus& status) {
  in.read("switch", status.Switch);
  // Power is a plain uint32_t, so a missing or null power leaves it at 0.
  in.read("power", status.Power);
}

void readInfraredStatus(json::ObjectReader& in, InfraredEmitterStatus& status) { in.read("mode_id", status.ModeID); }

void readSmokeStatus(json::ObjectReader& in, SmokeAlarmStatus& status) { in.read("status", status.Status); }

void readWaterStatus(json::ObjectReader& in, WaterSensorStatus& status) { in.read("status", status.Status); }

void readCurtainStatus(json::ObjectReader& in, CurtainSwitchStatus& status) {
  in.read("switch", status.Switch);
  in.read("percent", status.Percent);
  in.read("local_opt", status.LocalOpt);
}

void readStatus(json::ObjectReader& in, IOTStatus& status) {
  in.read("id", status.SubID.ID);
  in.readObject("singlePhaseAS", status.SPAirSwitchStatus, readAirSwitchStatus);
  in.readObject("meter", status.SMeterStatus, readMeterStatus);
  in.readObject("relay", status.RelayStatus, readRelayStatus);
  in.readObject("infrared_emitter", status.InfraredEmitterStatus, readInfraredStatus);
  in.readObject("smoke", status.SmokeAlarmStatus, readSmokeStatus);
  in.readObject("water", status.WaterSensorStatus, readWaterStatus);
  in.readObject("curtain", status.CurtainStatus, readCurtainStatus);
}

}  // namespace

Error IOTStatus::Unpack(std::string_view body) { return json::DecodeBody(body, "IOTStatus", *this, readStatus); }

}  // namespace adapter::orvex
