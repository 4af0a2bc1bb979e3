// UTF-8 as received: text from peers is checked one sequence at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace adapter::utils {

// Length of the valid UTF-8 sequence starting at `at`, or 0 when the byte
// there does not start one (bad lead byte, bad or missing continuation,
// overlong form, surrogate, beyond U+10FFFF).
size_t Utf8SequenceLength(std::string_view text, size_t at);

}  // namespace adapter::utils
