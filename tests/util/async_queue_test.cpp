#include "util/async_queue.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <thread>
#include <vector>

namespace vantaglide {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Runs `task` on `io` with `threads` threads until nothing is left to do; true when the task
// finished (a queue wait that forgot to keep the io_context busy would let run() return
// before that).
bool run_to_end(asio::io_context& io, asio::awaitable<void> task, int threads = 1) {
  bool finished = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
    finished = true;
  });
  std::vector<std::thread> extra;
  for (int i = 1; i < threads; ++i) extra.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : extra) t.join();
  return finished;
}

asio::awaitable<void> sleep(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(AsyncQueue, ItemsFromOtherThreadsArriveInOrderAndTheQueueEndsWithTheLastSender) {
  constexpr int kProducers = 4, kItems = 2000;
  auto [sender, receiver] = make_queue<int>();
  std::vector<int> got;
  asio::io_context io;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, copy = sender] {
      std::this_thread::sleep_for(5ms);  // usually lets the receiver wait on an empty queue
      for (int i = 0; i < kItems; ++i) EXPECT_TRUE(copy.push(p * kItems + i));
    });
  }
  { auto dropped = std::move(sender); }
  auto consume = [&]() -> asio::awaitable<void> {
    while (auto item = co_await receiver.receive()) got.push_back(*item);
  };
  EXPECT_TRUE(run_to_end(io, consume(), 2));
  for (auto& t : producers) t.join();

  ASSERT_EQ(got.size(), std::size_t{kProducers * kItems});
  std::vector<int> last(kProducers, -1);
  for (int item : got) {
    EXPECT_GT(item % kItems, last[item / kItems]) << "out of order";
    last[item / kItems] = item % kItems;
  }
}

TEST(AsyncQueue, PushingAfterTheReceiverIsGoneFails) {
  auto [sender, receiver] = make_queue<std::string>();
  EXPECT_TRUE(sender.push("kept"));
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.push("dropped"));
}

TEST(AsyncQueue, AWaitThatLosesARaceTakesNothing) {
  auto [sender, receiver] = make_queue<int>();
  asio::io_context io;
  auto race = [&]() -> asio::awaitable<void> {
    // Empty queue: the timer wins and the cancelled wait must not stay registered.
    auto first = co_await (receiver.wait_ready() || sleep(1ms));
    EXPECT_EQ(first.index(), 1u);
    // Both ready at once, whichever wins: the item is still there afterwards.
    for (int i = 0; i < 200; ++i) {
      sender.push(i);
      co_await (sleep(0ms) || receiver.wait_ready());
      EXPECT_EQ(receiver.try_pop(), i);
    }
    // A fresh wait after all that is woken by a push from another thread.
    std::thread late([copy = sender] {
      std::this_thread::sleep_for(20ms);
      copy.push(99);
    });
    co_await receiver.wait_ready();
    EXPECT_EQ(receiver.try_pop(), 99);
    late.join();
  };
  EXPECT_TRUE(run_to_end(io, race()));
}

}  // namespace
}  // namespace vantaglide
