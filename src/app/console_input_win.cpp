// Console and pipe handles on Windows cannot be waited on with overlapped reads, so a thread
// reads them and the stop cancels its read (CancelSynchronousIo) before joining it.
#include <windows.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <thread>

#include "app/console_input.h"
#include "util/thread_name.h"

namespace vantaglide::app {

namespace asio = boost::asio;

namespace {

// Only a wake-up: the lines are counted beside it, so a full channel loses none, and the end
// is a flag (a closed channel would drop the wake-ups still in it).
using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct ReaderState {
  std::atomic<HANDLE> thread{nullptr};  // the reading thread, for cancelling its read
  std::atomic<int> lines{0};            // read and not yet answered
  std::atomic<bool> ended{false};
};

}  // namespace

asio::awaitable<void> answer_lines(InputHandle input, std::function<void()> on_line) {
  const auto handle = reinterpret_cast<HANDLE>(input);
  auto wake = std::make_shared<Wake>(co_await asio::this_coro::executor, 1);
  auto state = std::make_shared<ReaderState>();
  std::jthread reader([handle, wake, state](std::stop_token stop) {
    set_current_thread_name("vantaglide-console");
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
      // A read nothing could cancel would hold the stop for ever: no lines, then.
      state->ended.store(true);
      wake->try_send(boost::system::error_code{});
      return;
    }
    state->thread.store(self);
    char bytes[256];
    DWORD read = 0;
    while (!stop.stop_requested() && ReadFile(handle, bytes, sizeof bytes, &read, nullptr) &&
           read > 0) {
      for (DWORD i = 0; i < read; ++i) {
        if (bytes[i] == '\n') ++state->lines;
      }
      wake->try_send(boost::system::error_code{});
    }
    state->ended.store(true);
    wake->try_send(boost::system::error_code{});
  });
  // A read may begin just after a cancel: cancel again until the thread has left it.
  struct StopReader {
    std::jthread& reader;
    std::shared_ptr<ReaderState> state;
    ~StopReader() {
      reader.request_stop();
      while (!state->ended.load()) {
        if (const HANDLE thread = state->thread.load()) CancelSynchronousIo(thread);
        Sleep(1);
      }
      reader.join();
      if (const HANDLE thread = state->thread.load()) CloseHandle(thread);
    }
  } stop_reader{reader, state};
  for (;;) {
    const bool ended = state->ended.load();  // before the count: no line read before it is missed
    for (int n = state->lines.exchange(0); n > 0; --n) on_line();
    if (ended) co_return;  // the end of the input
    auto [error] = co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;  // the agent stopping
  }
}

asio::awaitable<void> answer_console_lines(std::function<void()> on_line) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) co_return;
  co_await answer_lines(reinterpret_cast<InputHandle>(in), std::move(on_line));
}

}  // namespace vantaglide::app
