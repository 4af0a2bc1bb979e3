// The smallest GET server of Boost.Beast on Boost.Asio's C++20 coroutines,
// doing what the project's own server does for the metrics endpoint: one
// path, 404 elsewhere, 405 for other methods, keep-alive. Only for the size
// and compile-time comparison of bench/costs/http_footprint.sh.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

asio::awaitable<void> Serve(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(8192);
    stream.expires_after(std::chrono::seconds(5));
    beast::error_code failed;
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, failed));
    if (failed) break;
    const auto& request = parser.get();
    http::response<http::string_body> response;
    response.version(11);
    if (request.method() != http::verb::get) {
      response.result(http::status::method_not_allowed);
      response.set(http::field::allow, "GET");
    } else if (request.target() != "/metrics") {
      response.result(http::status::not_found);
    } else {
      response.set(http::field::content_type, "text/plain; version=0.0.4");
      response.body() = "up 1\n";
    }
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, failed));
    if (failed || !request.keep_alive()) break;
  }
}

asio::awaitable<void> Accept(tcp::acceptor acceptor) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(), Serve(std::move(socket)), asio::detached);
  }
}

int main() {
  asio::io_context loop(1);
  tcp::acceptor acceptor(loop, {asio::ip::make_address("127.0.0.1"), 8080});
  asio::co_spawn(loop, Accept(std::move(acceptor)), asio::detached);
  loop.run();
}
