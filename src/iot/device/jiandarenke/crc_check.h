// The CRC test of the sensor answers: no address, no logging.
#pragma once

#include "adapter/lib/system/utils/hex.h"

namespace iot::device::jiandarenke {

// Whether the CRC-16/MODBUS of all bytes but the last two equals those two,
// read low byte first when `lowByteFirst`, else high byte first. False when
// there is no CRC to read.
bool crcCheck(const adapter::utils::Bytes& bytes, bool lowByteFirst);

}  // namespace iot::device::jiandarenke
