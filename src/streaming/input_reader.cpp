#include "streaming/input_reader.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "util/async_queue.h"
#include "util/blocking.h"
#include "util/log.h"

namespace vantaglide::streaming {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

spdlog::logger& logger() { return log::get("vantaglide_host::rtc_sender"); }

struct Notice {};

// What one reader keeps between its batches of messages.
struct Reader {
  std::string car_id;
  std::shared_ptr<input::SharedInjector> injector;
  std::shared_ptr<SharedTouchState> touch;
  InputAllowed input_allowed;
  std::shared_ptr<const video::SharedStreamTarget> target;
  bool warned = false;

  void hold() {
    with_input_locks(*injector, *touch, [](input::Injector& sink, TouchState& state) {
      if (!state.active_ids().empty()) sink.hold_contacts();
    });
  }

  // Where this message's touches land: read for every message, so a refreshed target counts
  // from the next one.
  std::optional<input::TouchArea> area() const {
    if (!target) return std::nullopt;
    auto now = target->current();
    if (!now) return std::nullopt;
    return touch_area(*now);
  }

  // Each message under both locks, so events of different cars never interleave inside one.
  void handle(const std::vector<rtc::DataChannel::Message>& messages) {
    for (const auto& message : messages) {
      with_input_locks(*injector, *touch, [&](input::Injector& injector, TouchState& state) {
        input::StreamSink sink(injector, area());
        if (input_allowed(car_id)) {
          state.handle_message(TouchState::Clock::now(), message.bytes, sink);
          return;
        }
        state.release_all(sink);
        if (!warned) {
          logger().warn("input from a car without input permission is being ignored car={}",
                        log::prefix(car_id, 8));
          warned = true;
        }
      });
    }
  }
};

// The channel's callback runs on the stack's thread and only wakes the reader. Once the
// channel is gone its callback goes with it, and the queue reports its end.
QueueReceiver<Notice> watch(const std::weak_ptr<rtc::DataChannel>& weak) {
  auto [sender, receiver] = make_queue<Notice>();
  if (auto channel = weak.lock()) {
    channel->set_notify([wake = std::move(sender)] { wake.push(Notice{}); });
  }
  return std::move(receiver);
}

}  // namespace

input::TouchArea touch_area(const video::StreamTarget& target) {
  const auto& m = target.monitor;
  return {m.x, m.y, m.width, m.height};
}

asio::awaitable<void> run_input_reader(InputReaderInputs in) {
  auto reader = std::make_shared<Reader>(Reader{std::move(in.car_id), std::move(in.injector),
                                                std::move(in.touch), std::move(in.input_allowed),
                                                std::move(in.target)});

  QueueReceiver<Notice> notices = watch(in.channel);

  asio::steady_timer hold_timer(co_await asio::this_coro::executor);
  for (;;) {
    if (reader->touch->active_ids().empty()) {
      co_await notices.wait_ready();
    } else {
      hold_timer.expires_after(kHoldInterval);
      auto woken = co_await (notices.wait_ready() ||
                             hold_timer.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (woken.index() == 1) {
        auto hold = [reader] { reader->hold(); };
        co_await run_blocking(in.blocking, std::move(hold));
        continue;
      }
    }
    while (notices.try_pop()) {
    }
    auto channel = in.channel.lock();
    if (!channel) break;
    // Closed first, then taken: a message queued before the close is never left behind.
    const bool closed = channel->closed();
    auto messages = channel->take_messages();
    if (closed) channel->set_notify({});
    channel.reset();

    if (!messages.empty()) {
      auto handle = [reader, messages = std::move(messages)] { reader->handle(messages); };
      co_await run_blocking(in.blocking, std::move(handle));
    }
    if (closed || notices.finished()) break;
  }

  auto release = [reader] { release_contacts(*reader->injector, *reader->touch); };
  co_await run_blocking(in.blocking, std::move(release));
}

}  // namespace vantaglide::streaming
