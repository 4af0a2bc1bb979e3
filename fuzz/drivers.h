// Every driver of the vendor registry, with a bus address it accepts.
#pragma once

#include <cstdint>
#include <span>

#include "adapter/lib/product/product.h"

namespace fuzz {

struct ConfiguredDriver {
  uint16_t vendorId;
  uint16_t productId;
  const char* uri;
};

std::span<const ConfiguredDriver> AllDrivers();

// A fresh driver of the registry for `driver`, with its URI set; aborts when
// the registry or the URI refuses it, since then the target tests nothing.
adapter::product::IProductPtr MakeConfigured(const ConfiguredDriver& driver);

}  // namespace fuzz
