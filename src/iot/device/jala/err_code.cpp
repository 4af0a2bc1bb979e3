#include "iot/device/jala/err_code.h"

#include <array>

namespace iot::device::jala {
namespace {

// Indexed by code; code 0 is not used by the device.
constexpr std::array<std::string_view, 11> kErrCodeTexts{
    "",
    "invalid code.code is not 0x03 and 0x06",
    "invalid variable addr",
    "invalid variable value",
    "write to a read only variable",
    "crc check failed",
    "num of variable err",
    "remote ctrl failed",
    "receive sequence err",
    "receive data err",
    "unknown err",
};

}  // namespace

std::string_view errCodeText(errCode code) { return code < kErrCodeTexts.size() ? kErrCodeTexts[code] : ""; }

}  // namespace iot::device::jala
