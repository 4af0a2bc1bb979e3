#pragma once

#include <cstdint>

#include "adapter/lib/product/query_msg.h"

namespace iot::device::maiduoqi {

struct variableAddrKind;
// The register a query reads.
using variableAddr = adapter::product::Tag<uint16_t, variableAddrKind>;

}  // namespace iot::device::maiduoqi
