#include "util/serial_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace vantaglide {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Trace {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
};

// Waits `wait` in the middle, which lets any other coroutine of the strand in.
asio::awaitable<void> step(Trace& trace, int id, std::chrono::milliseconds wait) {
  trace.most_inside = std::max(trace.most_inside.load(), ++trace.inside);
  trace.add("start " + std::to_string(id));
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
  trace.add("end " + std::to_string(id));
  --trace.inside;
}

// Tasks that wait run one after another, each to its end, in the order posted, even on a
// runtime of several threads; a call waits its turn behind them and gives its result.
TEST(SerialTasks, EachTaskRunsToItsEndBeforeTheNextInTheOrderPosted) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  Trace trace;
  SerialTasks line(io.get_executor());
  for (int id = 0; id < 3; ++id) {
    // The first waits longest: a line that let the next one in would finish them backwards.
    line.post([&trace, id] { return step(trace, id, std::chrono::milliseconds(30 - 10 * id)); });
  }
  std::atomic<int> answer{0};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::function<asio::awaitable<int>()> task = [&trace]() -> asio::awaitable<int> {
          trace.add("call");
          co_return 42;
        };
        answer = co_await line.call(std::move(task), -1);
        work.reset();
      },
      asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& thread : threads) thread.join();

  const std::vector<std::string> expected = {"start 0", "end 0", "start 1", "end 1",
                                             "start 2", "end 2", "call"};
  EXPECT_EQ(trace.lines, expected);
  EXPECT_EQ(trace.most_inside, 1);
  EXPECT_EQ(answer, 42);
}

asio::awaitable<void> throws() {
  throw std::runtime_error("no memory left");
  co_return;
}

// Nobody waits for a posted task, so its failure is logged, and the car's next signal still
// runs instead of queueing behind a line that stopped.
TEST(SerialTasks, AFailedTaskIsLoggedAndTheLineGoesOn) {
  testing::LogCapture log;
  asio::io_context io;
  Trace trace;
  SerialTasks line(io.get_executor());
  line.post([] { return throws(); });
  line.post([&trace] { return step(trace, 1, 1ms); });
  io.run();
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"start 1", "end 1"}));
  EXPECT_TRUE(log.has(" ERROR vantaglide_host::agent: queued task failed: no memory left\n"))
      << log.text();
}

}  // namespace
}  // namespace vantaglide
