#pragma once

#include <string>
#include <string_view>

namespace adapter::utils {

// MD5 digest of the text's bytes as 32 lower-case hexadecimal digits; empty
// when the C library's MD5 cannot be used (a FIPS-only OpenSSL, for one).
std::string Md5(std::string_view text);

// True when Md5 gives the known digest of a known text.
bool Md5Works();

}  // namespace adapter::utils
