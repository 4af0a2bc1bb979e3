/*
 * Formats a query for log lines as its frame text and tag string in braces, with "<nil>" when it
 * has no tag.
 */
#include "adapter/lib/product/query_msg.h"

#include <fmt/format.h>

namespace adapter::product {

std::string ToString(const QueryMsg& query) {
  return fmt::format("&{{{} {}}}", query.Msg, query.Extend ? query.Extend->String() : "<nil>");
}

}  // namespace adapter::product
