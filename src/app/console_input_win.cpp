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

using Lines = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
// More Enter presses than this between two looks add nothing.
constexpr std::size_t kWaitingLines = 16;

struct ReaderState {
  std::atomic<HANDLE> thread{nullptr};  // the reading thread, for cancelling its read
  std::atomic<bool> ended{false};
};

}  // namespace

asio::awaitable<void> answer_lines(InputHandle input, std::function<void()> on_line) {
  const auto handle = reinterpret_cast<HANDLE>(input);
  auto lines = std::make_shared<Lines>(co_await asio::this_coro::executor, kWaitingLines);
  auto state = std::make_shared<ReaderState>();
  std::jthread reader([handle, lines, state](std::stop_token stop) {
    set_current_thread_name("vantaglide-console");
    HANDLE self = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0,
                        FALSE, DUPLICATE_SAME_ACCESS)) {
      state->thread.store(self);
    }
    char bytes[256];
    DWORD read = 0;
    while (!stop.stop_requested() && ReadFile(handle, bytes, sizeof bytes, &read, nullptr) &&
           read > 0) {
      for (DWORD i = 0; i < read; ++i) {
        if (bytes[i] == '\n') lines->try_send(boost::system::error_code{});
      }
    }
    state->ended.store(true);
    lines->close();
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
    auto [error] = co_await lines->async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;  // the end of the input, or the agent stopping
    on_line();
  }
}

asio::awaitable<void> answer_console_lines(std::function<void()> on_line) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) co_return;
  co_await answer_lines(reinterpret_cast<InputHandle>(in), std::move(on_line));
}

}  // namespace vantaglide::app
