// Writing the device message records in their wire form. Each WriteFields
// writes the record's keys into the object being written, so envelopes can
// flatten a record into their own object.
#pragma once

#include <string>
#include <utility>

#include "adapter/lib/orvex/config.h"
#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/orvex/env_status.h"
#include "adapter/lib/orvex/power.h"
#include "adapter/lib/orvex/status.h"
#include "adapter/lib/orvex/ttmsg.h"
#include "adapter/lib/system/utils/json_writer.h"

namespace adapter::orvex {

void WriteFields(utils::JsonWriter& out, const SubID& subId);
void WriteFields(utils::JsonWriter& out, const IOTConfig& config);
void WriteFields(utils::JsonWriter& out, const IOTConfigList& list);
void WriteFields(utils::JsonWriter& out, const IOTCtrl& ctrl);
void WriteFields(utils::JsonWriter& out, const IOTPowerClean& clean);
void WriteFields(utils::JsonWriter& out, const IOTStatus& status);
void WriteFields(utils::JsonWriter& out, const DevEnvStatus& status);
void WriteFields(utils::JsonWriter& out, const TTMsg& msg);
void WriteFields(utils::JsonWriter& out, const RfPower& power);
void WriteFields(utils::JsonWriter& out, const DevPowerStatus& status);

// The record alone as one JSON object; the text is empty on an encoding error.
template <class Record>
std::pair<std::string, Error> Marshal(const Record& record) {
  utils::JsonWriter out;
  out.BeginObject();
  WriteFields(out, record);
  out.EndObject();
  if (out.error()) return {std::string(), out.error()};
  return {out.take(), Error()};
}

}  // namespace adapter::orvex
