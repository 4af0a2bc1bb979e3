/*
 * Decodes an IotCfg body into IOTConfigList. Unpack passes the body to json::DecodeBody with
 * readConfigList, which reads the "iots" and "irDevModes" lists, each element through its own
 * reader. Each infrared mode reads its own "mode" list with readModeConfig.
 */
#include "adapter/lib/orvex/config.h"

#include "adapter/lib/orvex/json_decode.h"

namespace adapter::orvex {

namespace {

void readConfig(json::ObjectReader& in, IOTConfig& config) {
  in.read("id", config.ID);
  in.read("type", config.Type);
  in.read("name", config.Name);
  // The keys "vID" and "pID" fill VendorID and ProductID.
  in.read("vID", config.VendorID);
  in.read("pID", config.ProductID);
  in.read("uri", config.URI);
}

void readModeConfig(json::ObjectReader& in, InfraredEmitterModeConfig& mode) {
  in.read("id", mode.ID);
  in.read("modeName", mode.Name);
}

void readMode(json::ObjectReader& in, InfraredEmitterMode& mode) {
  in.read("id", mode.ID);
  in.readList("mode", mode.Mode, readModeConfig);
}

void readConfigList(json::ObjectReader& in, IOTConfigList& list) {
  in.readList("iots", list.List, readConfig);
  in.readList("irDevModes", list.IRDevModes, readMode);
}

}  // namespace

Error IOTConfigList::Unpack(std::string_view body) {
  return json::DecodeBody(body, "IOTConfigList", *this, readConfigList);
}

}  // namespace adapter::orvex
