// Bodies from gateways and building tools may hold text that is not valid
// UTF-8 (a name written in a legacy code page) or a lone UTF-16 surrogate
// escape. Common JSON decoders read such text as U+FFFD and keep the rest of
// the body; so does the adapter, by repairing the body before it is parsed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace adapter::utils {

// `body` with each byte that starts no valid UTF-8 sequence replaced by
// U+FFFD, and each "\uD800".."\uDFFF" escape that is not half of a valid pair
// replaced by "\ufffd"; nothing when the body needs no repair.
std::optional<std::string> RepairJsonText(std::string_view body);

}  // namespace adapter::utils
