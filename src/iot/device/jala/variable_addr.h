#pragma once

#include <cstdint>

#include "adapter/lib/product/query_msg.h"

namespace iot::device::jala {

struct variableAddrKind;
// The register a query reads.
using variableAddr = adapter::product::Tag<uint16_t, variableAddrKind>;

}  // namespace iot::device::jala
