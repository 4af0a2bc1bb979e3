/*
 * Decodes control and power-clean commands. Each Unpack passes the body to json::DecodeBody
 * together with its reader function. readCtrl reads the sub-device id, then one nested object per
 * device kind, each through its own reader into its own member.
 */
#include "adapter/lib/orvex/ctrl.h"

#include "adapter/lib/orvex/json_decode.h"

namespace adapter::orvex {

namespace {

void readAirSwitchCtrl(json::ObjectReader& in, SinglePhaseAirSwitchCtrl& ctrl) {
  in.read("switch", ctrl.Switch);
  in.read("local_opt", ctrl.LocalOpt);
}

void readRelayCtrl(json::ObjectReader& in, RelayCtrl& ctrl) { in.read("switch", ctrl.Switch); }

void readInfraredCtrl(json::ObjectReader& in, InfraredEmitterCtrl& ctrl) { in.read("mode_id", ctrl.ModeID); }

void readCurtainCtrl(json::ObjectReader& in, CurtainSwitchCtrl& ctrl) {
  in.read("switch", ctrl.Switch);
  in.read("percent", ctrl.Percent);
  in.read("local_opt", ctrl.LocalOpt);
}

void readCtrl(json::ObjectReader& in, IOTCtrl& ctrl) {
  // The id goes into SubID.ID, not into a top-level member.
  in.read("id", ctrl.SubID.ID);
  // The air switch, relay, infrared emitter and curtain each have their own key in the same body,
  // read by readObject into their matching members.
  in.readObject("singlePhaseAS", ctrl.SPAirSwitch, readAirSwitchCtrl);
  in.readObject("relay", ctrl.RelayCtrl, readRelayCtrl);
  in.readObject("infrared_emitter", ctrl.InfraredEmitterCtrl, readInfraredCtrl);
  in.readObject("curtain", ctrl.Curtain, readCurtainCtrl);
}

// A power-clean command carries only the sub-device id.
void readPowerClean(json::ObjectReader& in, IOTPowerClean& clean) { in.read("id", clean.SubID.ID); }

}  // namespace

Error IOTCtrl::Unpack(std::string_view body) { return json::DecodeBody(body, "IOTCtrl", *this, readCtrl); }

Error IOTPowerClean::Unpack(std::string_view body) {
  return json::DecodeBody(body, "IOTPowerClean", *this, readPowerClean);
}

}  // namespace adapter::orvex
