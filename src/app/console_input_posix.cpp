#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

#include "app/console_input.h"

namespace vantaglide::app {

namespace asio = boost::asio;

asio::awaitable<void> answer_lines(InputHandle input, std::function<void()> on_line) {
  const int fd = static_cast<int>(input);
  const int copy = ::dup(fd);
  if (copy < 0) co_return;
  // Asio makes the descriptor non-blocking, which its copy shares with the terminal: given
  // back on the way out, so the shell that started the agent does not find it changed.
  struct RestoreFlags {
    int fd, flags;
    ~RestoreFlags() {
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags);
    }
  } restore{fd, ::fcntl(fd, F_GETFL)};
  // A regular file or /dev/null cannot be waited on; Asio then reads it directly, which never
  // blocks.
  asio::posix::stream_descriptor in(co_await asio::this_coro::executor, copy);
  std::string buffer;
  for (;;) {
    auto [error, length] = co_await asio::async_read_until(in, asio::dynamic_buffer(buffer), '\n',
                                                           asio::as_tuple(asio::use_awaitable));
    if (error) co_return;  // the end of the input, or the agent stopping
    buffer.erase(0, length);
    on_line();
  }
}

asio::awaitable<void> answer_console_lines(std::function<void()> on_line) {
  co_await answer_lines(STDIN_FILENO, std::move(on_line));
}

}  // namespace vantaglide::app
