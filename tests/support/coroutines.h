// Helpers of the tests that drive coroutines: running one to its end, waiting for a condition
// inside one, and assertions that end a coroutine.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <string_view>

// ASSERT_TRUE and ASSERT_FALSE for coroutines returning awaitable<void>, which must end
// with co_return rather than return.
#define VANTAGLIDE_CO_FATAL_FAILURE_(message) \
  co_return GTEST_MESSAGE_(message, ::testing::TestPartResult::kFatalFailure)
#define CO_ASSERT_TRUE(condition) \
  GTEST_TEST_BOOLEAN_(condition, #condition, false, true, VANTAGLIDE_CO_FATAL_FAILURE_)
#define CO_ASSERT_FALSE(condition) \
  GTEST_TEST_BOOLEAN_(!(condition), #condition, true, false, VANTAGLIDE_CO_FATAL_FAILURE_)

namespace vantaglide::testing {

// Runs `task` on a fresh single-threaded io_context until it ends; fails the test when it
// does not.
inline void run_to_end(boost::asio::awaitable<void> task) {
  boost::asio::io_context io;
  bool finished = false;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
    finished = true;
  });
  io.run();
  EXPECT_TRUE(finished) << "the task stopped without ending";
}

// Runs `task` on `io`, whose other work goes on meanwhile, until it ends, and gives its result.
template <class T>
T run_on(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  return done.get();
}

// Waits until `condition` holds, checking every millisecond; false after `limit`. The limit
// only stops a broken test from hanging.
inline boost::asio::awaitable<bool> eventually(
    std::function<bool()> condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return true;
}

}  // namespace vantaglide::testing
