/*
 * Serves one rendered page to every request inside the share interval. get() either joins a render
 * already under way by parking a Wakeup in waiting_, or reuses newest_, or runs renderNow().
 * renderNow() stores the result, forgets handed-out pages nobody references any more, and wakes
 * every parked request.
 */
#include "adapter/lib/http/shared_render.h"

#include <algorithm>
#include <utility>

#include "adapter/lib/log/log.h"
#include "adapter/lib/runtime/current_failure.h"
#include "adapter/lib/runtime/wakeup.h"

namespace adapter::http {

using runtime::Clock;

SharedRender::SharedRender(Render render) : render_(std::move(render)) {}

bool SharedRender::mayShare() const {
  if (!newest_) return false;
  if (Clock::now() < renderedAt_ + kShareInterval) return true;
  const auto alive =
      std::count_if(handedOut_.begin(), handedOut_.end(), [](const auto& page) { return !page.expired(); });
  // newest_ itself holds its page, so it counts as alive. With three pages still referenced, the
  // newest is served again even when it is older than the interval.
  return static_cast<size_t>(alive) >= kMaxLiveRenders;
}

runtime::Task<> SharedRender::renderNow() {
  rendering_ = true;
  Page page;
  try {
    page = std::make_shared<const std::string>(co_await render_());
  } catch (...) {
    log::Errorf("http: rendering a page failed: %s", runtime::CurrentFailure());
  }
  // A failed render stores nullptr. Waiters then get nullptr, and because mayShare() is false for
  // a null page, the next request renders again.
  newest_ = page;
  renderedAt_ = Clock::now();
  std::erase_if(handedOut_, [](const auto& handed) { return handed.expired(); });
  if (page) handedOut_.push_back(page);
  rendering_ = false;
  for (runtime::Wakeup* waiter : std::exchange(waiting_, {})) waiter->notify();
}

runtime::Task<Page> SharedRender::get() {
  if (rendering_) {
    runtime::Wakeup done;
    waiting_.push_back(&done);
    co_await done.wait();
    co_return newest_;
  }
  if (!mayShare()) co_await renderNow();
  co_return newest_;
}

}  // namespace adapter::http
