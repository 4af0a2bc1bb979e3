// What the two UEZ3 breakers share: the query tag, the answer checks, the
// address range and the switch-state register's meaning.
#pragma once

#include <cstdint>

#include "adapter/lib/product/breaker_template.h"

namespace iot::device::hongfa {

struct variableAddrKind;
// The register a query reads.
using variableAddr = adapter::product::Tag<uint16_t, variableAddrKind>;

extern const adapter::product::BreakerTraits kUEZ3Traits;  // refuses commands early
// Kept on purpose: docs/compatibility.md#quirks
extern const adapter::product::BreakerTraits kUEZ3LateCheckTraits;  // leaves it to the frame builder

// The values both write to their switch-command register.
constexpr uint16_t kSwitchOnValue = 0x0001;
constexpr uint16_t kSwitchOffValue = 0x0004;

// The switch-state register: only its low byte counts.
adapter::orvex::IMessagePtr decodeSwitchState(uint16_t subId, const adapter::product::Bytes& answer);

}  // namespace iot::device::hongfa
