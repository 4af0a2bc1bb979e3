// Device frames travel as text: two lower-case hexadecimal digits per byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace adapter::utils {

using Bytes = std::vector<uint8_t>;

std::string HexEncode(std::basic_string_view<unsigned char> bytes);
inline std::string HexEncode(const Bytes& bytes) { return HexEncode({bytes.data(), bytes.size()}); }

// Decodes upper- or lower-case digits. Returns false on a non-hex character or
// an odd length; `out` then still holds the bytes of the complete pairs before
// the fault.
bool HexDecode(std::string_view text, Bytes& out);

}  // namespace adapter::utils
