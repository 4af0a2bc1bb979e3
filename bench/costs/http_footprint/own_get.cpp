// The same GET server as beast_get.cpp on the project's own adapter::http.
#include <asio/io_context.hpp>

#include "adapter/lib/http/server.h"

int main() {
  asio::io_context loop(1);
  adapter::http::Server server(loop.get_executor());
  server.handle("/metrics", [](const adapter::http::RequestHead&) {
    return adapter::http::Response{200, "text/plain; version=0.0.4", "up 1\n", {}};
  });
  if (server.listen({"127.0.0.1", 8080})) return 1;
  loop.run();
}
