/*
 * Decodes an RfPower body into its id, period and power members, each checked against its member's
 * width; other keys are ignored.
 */
#include "adapter/lib/orvex/power.h"

#include "adapter/lib/orvex/json_decode.h"

namespace adapter::orvex {

namespace {

void readRfPower(json::ObjectReader& in, RfPower& power) {
  in.read("id", power.ID);
  in.read("period", power.Period);
  in.read("power", power.Power);
}

}  // namespace

Error RfPower::Unpack(std::string_view body) { return json::DecodeBody(body, "RfPower", *this, readRfPower); }

}  // namespace adapter::orvex
