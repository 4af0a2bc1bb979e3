// The DL/T 645 frame check of the Delixi meter, and the reading decoded from
// an accepted frame. The input gives the meter address (6 bytes), a mode byte
// and the frame; in odd modes the frame's sum and end byte are set right, so
// the checks after them are reached.
#include <cstddef>
#include <cstdint>

#include "adapter/lib/orvex/status.h"
#include "fuzz_support.h"
#include "iot/device/delixi/ddsu6606.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = fuzz::QuietLog();
  (void)quiet;
  fuzz::Input input(data, size);
  iot::device::delixi::MeterAddress address{};
  for (auto& b : address) b = input.byte();
  const uint8_t mode = input.byte();
  const auto rest = input.rest();
  fuzz::Bytes frame(rest.begin(), rest.end());
  if (mode % 2 == 1 && frame.size() >= 2) {
    // The sum covers everything from the first start byte on.
    size_t start = 0;
    while (start < frame.size() - 2 && frame[start] == 0xfe) ++start;
    uint8_t sum = 0;
    for (size_t i = start; i < frame.size() - 2; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
    frame[frame.size() - 2] = sum;
    frame[frame.size() - 1] = 0x16;
  }
  if (auto payload = iot::device::delixi::msgCheckAndGetPayload(address, frame)) {
    adapter::orvex::IOTStatus status;
    (void)iot::device::delixi::unpackElecPowerRet(status, *payload);
  }
  return 0;
}
