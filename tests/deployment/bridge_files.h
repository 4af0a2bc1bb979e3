// What the bridge tests make before a broker starts: a platform's TLS
// certificates and the shipped bridge example, filled in the way an operator
// fills it in.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/mqtt_peer.h"

namespace deployment {

// Where the example expects the platform's CA certificate.
inline const std::string kShippedCaFile = "/etc/mosquitto/ca_certificates/platform-ca.crt";

std::string ReadFile(const std::string& path);
void ReplaceAll(std::string& text, const std::string& from, const std::string& to);
// Runs a tool to its end; its output goes to `log`. Throws when it does not
// finish in time.
void RunTool(const std::vector<std::string>& argv, const std::string& log);

struct Certificates {
  std::string caFile;    // the platform's CA
  std::string certFile;  // the platform broker's certificate, signed by the CA
  std::string keyFile;
};
// A CA and a broker certificate for `ipAddresses`, in `directory`.
Certificates MakeCertificates(const std::string& directory, const std::vector<std::string>& ipAddresses);

// The shipped example (BRIDGE_EXAMPLE) with each placeholder of `values`
// replaced. Throws when the example lacks one of them or still holds one the
// caller did not give.
std::string FilledInBridge(const std::map<std::string, std::string>& values);

// A building's message as the platform sees it: under the building's prefix
// ("buildings/<id>").
testing_support::MessageMatch UnderPrefix(const std::string& prefix, testing_support::MessageMatch local);

}  // namespace deployment
