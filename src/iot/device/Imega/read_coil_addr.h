// Kept on purpose: docs/compatibility.md#names (a register, despite the name)
#pragma once

#include <cstdint>

#include "adapter/lib/product/query_msg.h"

namespace iot::device::Imega {

struct readCoilAddrKind;
// The register a query reads.
using readCoilAddr = adapter::product::Tag<uint16_t, readCoilAddrKind>;

}  // namespace iot::device::Imega
