// Value quoting of the key=value line format.
#pragma once

#include <string>
#include <string_view>

namespace adapter::log {

// True when the value can be written bare: only ASCII letters, digits and
// - . _ / @ ^ +.
bool IsBare(std::string_view value);

// Appends the value bare, or in double quotes with backslash escapes
// (printable UTF-8 kept, control and invalid bytes escaped).
void AppendValue(std::string& out, std::string_view value);

}  // namespace adapter::log
