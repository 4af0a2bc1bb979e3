// A device address as configured for a sub-device: "modbus://5?sn=123" or a
// general URL whose host part is the address.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "adapter/lib/system/utils/error.h"

namespace adapter::product {

struct URI {
  std::string Addr;
  std::map<std::string, std::string> Params;
  std::string SN;  // kept for the record's shape; no parser fills it
};

inline const Error kInvalidURI{"invalid uri"};

// Texts containing "modbus" anywhere take the Modbus path (address and
// key=value parameters); every other text is parsed as a general URL, whose
// host (with port) becomes the address and whose parameters are not kept.
std::pair<URI, Error> NewURI(std::string_view text);

// The Modbus path: "scheme://addr?k=v&k2=v2"; anything after a second "?" is
// ignored. Fails with kInvalidURI unless the part before the first "?" holds
// exactly one "://".
std::pair<URI, Error> newURIByModbus(std::string_view text);

// Stores every key=value item of `params` (items separated by "&") in
// uri.Params; other items are logged and skipped.
void parseParam(const std::string& params, URI& uri);

}  // namespace adapter::product
