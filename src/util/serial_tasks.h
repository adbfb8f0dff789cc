// Coroutines that run one after another on a strand of their own: each runs to its end, waits
// included, before the next one starts, in the order they were posted. A strand alone does not
// give that: it keeps handlers apart, but a coroutine that waits lets the next one in.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/async_queue.h"
#include "util/log.h"

namespace vantaglide {

class SerialTasks {
 public:
  // Makes an awaitable that the line runs; called on the line's strand. Callers pass a lambda
  // that calls a coroutine with its arguments by value: a coroutine lambda's captures live in
  // the lambda, which the line keeps only while its coroutine runs.
  using Task = std::function<boost::asio::awaitable<void>()>;

  explicit SerialTasks(boost::asio::any_io_executor executor)
      : state_(std::make_shared<State>(boost::asio::make_strand(std::move(executor)))) {}

  // Queues `task` behind the ones posted before it and returns at once; from any thread. The
  // line keeps itself alive while it has work, even when this object is gone.
  void post(Task task) const {
    {
      std::lock_guard lock(state_->mutex);
      state_->tasks.push_back(std::move(task));
      if (state_->running) return;
      state_->running = true;
    }
    // Outside the lock: spawning may start the line at once on this thread.
    boost::asio::co_spawn(state_->strand, drain(state_), boost::asio::detached);
  }

  // Runs `task` on the line, behind the ones posted before it, and gives its result;
  // `otherwise` when the line was destroyed before the task could run.
  template <class T>
  boost::asio::awaitable<T> call(std::function<boost::asio::awaitable<T>()> task,
                                 T otherwise) const {
    auto [done, result] = make_queue<T>();
    post([task = std::move(task), done = std::move(done)] { return run_and_send(task, done); });
    auto value = co_await result.receive();
    co_return value ? std::move(*value) : std::move(otherwise);
  }

 private:
  struct State {
    explicit State(boost::asio::strand<boost::asio::any_io_executor> strand)
        : strand(std::move(strand)) {}
    boost::asio::strand<boost::asio::any_io_executor> strand;
    std::mutex mutex;
    std::deque<Task> tasks;
    bool running = false;
  };

  static boost::asio::awaitable<void> drain(std::shared_ptr<State> state) {
    for (;;) {
      std::optional<Task> task;
      {
        std::lock_guard lock(state->mutex);
        if (state->tasks.empty()) {
          state->running = false;
          co_return;
        }
        task.emplace(std::move(state->tasks.front()));
        state->tasks.pop_front();
      }
      try {
        co_await (*task)();
      } catch (const std::exception& e) {
        // Nobody waits for a posted task: say so here, and keep the line going for the next.
        log::get("vantaglide_host::agent").error("queued task failed: {}", e.what());
      }
    }
  }

  template <class T>
  static boost::asio::awaitable<void> run_and_send(
      const std::function<boost::asio::awaitable<T>()>& task, QueueSender<T> done) {
    done.push(co_await task());
  }

  std::shared_ptr<State> state_;
};

}  // namespace vantaglide
