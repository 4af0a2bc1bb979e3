/*
 * Serves the building over HTTP for the serve command: fixed page assets, a /device JSON endpoint
 * for one sub-device, and an /events stream. Each new stream client is greeted through a
 * BuildingGreeting of its own. After that, changed() wakes a single coroutine, sendUpdates, which
 * waits for a change, pauses so that changes pile up, and publishes what the building collected as
 * one "rows" event. brokerState publishes the broker's connection state on the same stream and
 * keeps it for later greetings.
 */
#include "iot-trace/page.h"

#include <charconv>
#include <chrono>
#include <map>
#include <utility>

#include "iot-trace/greeting.h"
#include "iot-trace/json_text.h"
#include "iot-trace/page_assets.h"

namespace iot_trace {
namespace {

namespace http = adapter::http;
using Json = Building::Json;

// Updates go out at most this often: a browser redraws once for many
// exchanges, and a large building costs one message, not thousands.
constexpr auto kUpdatePause = std::chrono::milliseconds(500);

// Only what the page itself is made of; no frames, no other sites.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Wall-clock milliseconds since the epoch, stamped on greetings and updates.
int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Value of a hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form-style text: '+' becomes a space, and %XX becomes its byte. A '%' without two hex
// digits after it is kept as it is. For example, "a%20b+c" gives "a b c".
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// "gw=a%20b&id=3" as fields.
std::map<std::string, std::string> QueryFields(std::string_view query) {
  std::map<std::string, std::string> fields;
  while (!query.empty()) {
    // find gives npos for the last field; min turns that into the end of the text.
    const size_t end = std::min(query.find('&'), query.size());
    const std::string_view field = query.substr(0, end);
    const size_t equals = field.find('=');
    // Fields without '=' are skipped, and a repeated name keeps its last value.
    if (equals != std::string_view::npos) {
      fields[PercentDecoded(field.substr(0, equals))] = PercentDecoded(field.substr(equals + 1));
    }
    // Drops the field and its '&'. min stops at the end of the text when there is no '&', so the
    // loop ends.
    query.remove_prefix(std::min(end + 1, query.size()));
  }
  return fields;
}

// A JSON answer that the browser must not store or sniff as another type.
http::Response Json200(const Json& body) {
  return {
      200, "application/json", JsonText(body), {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}};
}

}  // namespace

// server_ is built before stream_, as declared, because the stream belongs to the server. Its
// greeting callback runs greeting() for each new client.
BuildingPage::BuildingPage(adapter::runtime::Executor loop, Building& building, http::WarnLine warn)
    : loop_(std::move(loop)),
      building_(building),
      server_(loop_, std::move(warn)),
      stream_(server_.stream("/events", [this] { return greeting(); })) {
  for (const auto& asset : PageAssets()) {
    // Written from one copy, however many clients ask.
    const http::Page body = std::make_shared<const std::string>(asset.body);
    server_.handle(std::string(asset.path), [&asset, body](const http::RequestHead&) {
      return http::Response{200,
                            std::string(asset.contentType) + "; charset=utf-8",
                            body,
                            {{"Content-Security-Policy", kPolicy},
                             {"X-Content-Type-Options", "nosniff"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Cache-Control", "no-cache"}}};
    });
  }
  // Sub-device history on request; see detail.
  server_.handle("/device", [this](const http::RequestHead& request) { return detail(request); });
}

adapter::Error BuildingPage::listen(const http::ListenAddress& address) { return server_.listen(address); }

// Each client gets its own BuildingGreeting, holding the current time and broker state. The
// returned function hands out the next part on each call, and the captured shared_ptr keeps the
// greeting alive as long as the function is.
http::GreetingPart BuildingPage::greeting() const {
  auto parts = std::make_shared<BuildingGreeting>(building_, broker_, NowMillis());
  return [parts] { return parts->next(); };
}

// Needs both gw and id, and id must be all decimal digits no larger than 0xffff. For example,
// "?gw=a&id=70000" gets 404, as does a sub-device Building::detail does not know, shown by its
// null result.
http::Response BuildingPage::detail(const http::RequestHead& request) const {
  const auto fields = QueryFields(request.query);
  const auto gateway = fields.find("gw");
  const auto idText = fields.find("id");
  unsigned id = 0;
  if (gateway != fields.end() && idText != fields.end()) {
    const std::string& text = idText->second;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (failed == std::errc() && end == text.data() + text.size() && id <= 0xffff) {
      const Json found = building_.detail(gateway->second, static_cast<uint16_t>(id));
      if (!found.is_null()) return Json200(found);
    }
  }
  return http::Response::Text(404, "no such sub-device\n");
}

// Kept so that later greetings carry it, and published at once to the clients already connected.
void BuildingPage::brokerState(bool watching, const std::string& text) {
  broker_ = {{"watching", watching}, {"text", text}};
  stream_.publish("broker", JsonText(broker_));
}

// Starts the update coroutine on the first change only. updating_ is set here and nowhere reset,
// so that one coroutine serves every later change, and each call merely notifies it.
void BuildingPage::changed() {
  if (!updating_) {
    updating_ = true;
    adapter::runtime::Spawn(loop_, sendUpdates());
  }
  changes_->notify();
}

adapter::runtime::Task<> BuildingPage::sendUpdates() {
  // The wait's own copy: the frame may outlive the page when the loop ends.
  const auto changes = changes_;
  for (;;) {
    // Waits with no deadline until changed() notifies.
    co_await changes->waitUntil(adapter::runtime::Clock::time_point::max());
    // The pause lets changes that arrive meanwhile go out in the same message.
    co_await adapter::runtime::Sleep(kUpdatePause);
    // With no clients, the collected changes are dropped instead of sent; a page that connects
    // later is greeted with the whole building.
    if (stream_.clients() == 0) {
      building_.discardChanges();
      continue;
    }
    const Building::Changes changes = building_.takeChanges();
    // Nothing new since the last update: no empty message is sent.
    if (changes.empty()) continue;
    const Json update{{"now", NowMillis()}, {"rows", changes.rows}, {"removed", changes.removed}};
    stream_.publish("rows", JsonText(update));
  }
}

}  // namespace iot_trace
