// One exchange decoded: the question a frame asks, the answer as the
// adapter's driver reads it, or why it cannot; and a frame pair copied from a
// log, decoded offline with the driver the adapter would make for the given
// vendor and product.
#pragma once

#include <cstdint>
#include <string>

#include "iot-trace/exchange.h"
#include "iot-trace/sub_device.h"

namespace iot_trace {

// The question `frame` asks `device` (nullptr: not configured).
Exchange Ask(const SubDevice* device, uint16_t id, const std::string& frame);
// Decodes `answer` with the driver of the sub-device the answer names, against
// the question; sets the values, or why there are none.
void Answer(Exchange& exchange, const SubDevice* device, uint16_t answerId, const std::string& answer);

struct OfflinePair {
  uint16_t vendor = 0;
  uint16_t product = 0;
  std::string uri;  // empty: the address the frame is sent to
  std::string frame;
  std::string answer;  // empty: the frame alone
};

// The exchange, or why there is none (no driver for the ids, address refused).
struct OfflineResult {
  Exchange exchange;
  std::string error;
};
OfflineResult DecodeOffline(const OfflinePair& pair);

}  // namespace iot_trace
