/*
 * Decodes an environment-readings body into DevEnvStatus by reading only the "envs" map of integer
 * readings; every other key is ignored.
 */
#include "adapter/lib/orvex/env_status.h"

#include "adapter/lib/orvex/json_decode.h"

namespace adapter::orvex {

namespace {

void readEnvStatus(json::ObjectReader& in, DevEnvStatus& status) { in.readMap("envs", status.Envs); }

}  // namespace

Error DevEnvStatus::Unpack(std::string_view body) {
  return json::DecodeBody(body, "DevEnvStatus", *this, readEnvStatus);
}

}  // namespace adapter::orvex
