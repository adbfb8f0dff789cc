#include "util/blocking.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace vantaglide {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Ctrl+C cancels the agent's coroutines while one of them waits for blocking work (a peer
// connection's answer): the work finishes, the process goes on, and the caller ends with
// "operation aborted" at its next wait.
TEST(RunBlocking, ACallerCancelledWhileItsWorkRunsEndsAtItsNextWait) {
  asio::io_context io;
  asio::thread_pool pool(2);  // a free thread takes the cancellation while the work runs
  std::promise<void> started, release;
  auto released = release.get_future();
  auto work = [&] {
    started.set_value();
    released.wait();
    return 7;
  };
  std::optional<int> result;
  auto caller = [&]() -> asio::awaitable<void> {
    result = co_await run_blocking(pool.get_executor(), work);
    asio::steady_timer next(co_await asio::this_coro::executor, 0ms);
    co_await next.async_wait(asio::use_awaitable);
  };
  asio::cancellation_signal cancel;
  std::exception_ptr failure;
  bool finished = false;
  asio::co_spawn(io, caller(),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                   failure = e;
                   finished = true;
                 }));
  std::thread runner([&] { io.run(); });
  started.get_future().wait();
  asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
  std::this_thread::sleep_for(50ms);  // the cancellation is out before the work returns
  release.set_value();
  runner.join();
  pool.join();

  ASSERT_TRUE(finished);
  EXPECT_EQ(result, 7);
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
}

}  // namespace
}  // namespace vantaglide
