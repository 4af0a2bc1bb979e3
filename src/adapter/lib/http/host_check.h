// Which Host a request may name. A web page the operator opens elsewhere can
// make the browser resolve its own name to this server's address (DNS
// rebinding); the browser still sends that name in Host. So only names that
// cannot be rebound are served: an IP address literal, "localhost", or the
// one name the operator gave with the listen address.
#pragma once

#include <string_view>

namespace adapter::http {

// `host` is the Host field's value ("127.0.0.1:9464", "[::1]", "localhost");
// `name` the operator's name for the server, empty when none was given.
// Letters are compared without case, the port is not checked.
bool IsServedHost(std::string_view host, std::string_view name);

}  // namespace adapter::http
