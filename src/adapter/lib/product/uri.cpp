/*
 * Parses a sub-device's configured address text. Any text containing "modbus" is split by hand
 * into an address and key=value parameters. Everything else goes through uriparser, which keeps
 * only the host and port as the address. On failure either path returns an empty URI with an
 * Error, and the URL path also logs the parser's message.
 */
#include "adapter/lib/product/uri.h"

#include <uriparser/Uri.h>

#include <string>

#include "adapter/lib/log/log.h"
#include "adapter/lib/system/utils/split.h"

namespace adapter::product {
namespace {

std::string rangeText(const UriTextRangeA& range) {
  // A component uriparser did not find has null pointers, which gives an empty string.
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return std::string(range.first, range.afterLast);
}

std::string parserErrorText(int code, const char* errorPos, std::string_view text) {
  if (code == URI_ERROR_SYNTAX && errorPos != nullptr) {
    // The offset counts bytes from the start of the text; a bad fifth character gives offset 4.
    return "invalid character at offset " + std::to_string(errorPos - text.data());
  }
  return "parser error " + std::to_string(code);
}

// The host as written in the URL: an IP literal keeps its brackets, a port
// (even an empty one) its colon; user information is dropped.
std::string hostWithPort(const UriUriA& uri) {
  std::string host = rangeText(uri.hostText);
  if (uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr) {
    // In place: g++ 12 at -O2 takes a concatenation here for a copy of
    // unbounded size (-Wstringop-overflow), a false alarm.
    host.insert(host.begin(), '[');
    host.push_back(']');
  }
  if (uri.portText.first != nullptr) {
    host.push_back(':');
    host.append(uri.portText.first, uri.portText.afterLast);
  }
  return host;
}

std::pair<URI, Error> newURIByURL(std::string_view text) {
  UriUriA parsed;
  const char* errorPos = nullptr;
  const int code = uriParseSingleUriExA(&parsed, text.data(), text.data() + text.size(), &errorPos);
  if (code != URI_SUCCESS) {
    const std::string error = parserErrorText(code, errorPos, text);
    log::Warnf("url:%s parse failed, err:%s", std::string(text), error);
    return {URI{}, Error(error)};
  }
  URI uri;
  uri.Addr = hostWithPort(parsed);
  // The parser's members are freed only after the host has been copied into owned strings.
  uriFreeUriMembersA(&parsed);
  return {std::move(uri), Error()};
}

}  // namespace

std::pair<URI, Error> NewURI(std::string_view text) {
  // Kept on purpose: docs/compatibility.md#quirks
  if (text.find("modbus") != std::string_view::npos) return newURIByModbus(text);
  return newURIByURL(text);
}

std::pair<URI, Error> newURIByModbus(std::string_view text) {
  const std::vector<std::string> pieces = utils::Split(text, "?");
  // A text with no "?" gives one piece, which is the whole text.
  if (pieces.empty()) return {URI{}, kInvalidURI};
  const std::vector<std::string> schemeAndAddr = utils::Split(pieces[0], "://");
  if (schemeAndAddr.size() != 2) return {URI{}, kInvalidURI};
  URI uri;
  uri.Addr = schemeAndAddr[1];
  if (pieces.size() > 1) parseParam(pieces[1], uri);
  return {std::move(uri), Error()};
}

void parseParam(const std::string& params, URI& uri) {
  for (const std::string& item : utils::Split(params, "&")) {
    const std::vector<std::string> keyValue = utils::Split(item, "=");
    // An item such as "sn" or "a=b=c" is skipped with a warning, and a repeated key takes its last
    // value.
    if (keyValue.size() != 2) {
      log::Warnf("invalid param :%s, params:%s", item, params);
      continue;
    }
    uri.Params[keyValue[0]] = keyValue[1];
  }
}

}  // namespace adapter::product
