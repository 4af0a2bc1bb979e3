/*
 * Renders a message for log lines as "&{topic body retained}".
 */
#include "adapter/lib/mqtt/message.h"

#include <fmt/format.h>

namespace adapter::mqtt {

std::string ToString(const Message& message) {
  return fmt::format("&{{{} {} {}}}", message.Topic, message.Body, message.Retained);
}

}  // namespace adapter::mqtt
