// Deployment secrets (broker password, signing key): from a file named on
// the command line, else from an environment variable holding the value,
// else from a file named by another variable. Never printed.
#pragma once

#include <string>

#include "adapter/lib/system/utils/error.h"

namespace gateway_sim {

// Empty when none of the three is given. A file that cannot be read is an
// error naming the file, never its content. One trailing line break of a
// file is dropped.
adapter::Error LoadSecret(const std::string& fileOption, const char* valueVariable, const char* fileVariable,
                          std::string& secret);

}  // namespace gateway_sim
