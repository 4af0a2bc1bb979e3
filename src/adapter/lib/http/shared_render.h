// A page that is costly to make and that many clients may ask for at once
// (the metrics, the building's first event): one render serves every request
// that comes within a short interval of it, as an immutable buffer that each
// connection references while it writes, never copies. Requests that come
// while a render is under way wait for it. However clients read, at most a
// few renders are alive at once: beyond that the newest one is served, even
// when older than the interval.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter/lib/http/response.h"
#include "adapter/lib/runtime/task.h"

namespace adapter::runtime {
class Wakeup;
}

namespace adapter::http {

// Requests within this time of a render share it.
constexpr auto kShareInterval = std::chrono::seconds(1);
// Renders alive at once (the newest included), however slowly their
// connections read: this many pages is what the server may hold.
constexpr size_t kMaxLiveRenders = 3;

class SharedRender {
 public:
  using Render = std::function<runtime::Task<std::string>()>;
  explicit SharedRender(Render render);
  SharedRender(const SharedRender&) = delete;
  SharedRender& operator=(const SharedRender&) = delete;

  // The page; nullptr when the render failed (it was logged).
  runtime::Task<Page> get();
  // Drops the page, so that the next request renders anew.
  void forget() { newest_.reset(); }

 private:
  bool mayShare() const;
  runtime::Task<> renderNow();

  const Render render_;
  Page newest_;
  runtime::Clock::time_point renderedAt_{};
  std::vector<std::weak_ptr<const std::string>> handedOut_;
  bool rendering_ = false;
  std::vector<runtime::Wakeup*> waiting_;
};

}  // namespace adapter::http
