// The asynchronous runtime: one io_context run by a worker thread per logical processor,
// plus a pool of blocking workers for calls that may wait (display APIs, pipes, children),
// plus the program's other threads (update checks, the driver item, message boxes). It owns
// every thread of ours but the tray's and the streams' encode threads, whose owners join them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "util/owned_threads.h"

namespace vantaglide::app {

class Runtime {
 public:
  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Joins the owned threads, then the blocking workers, then destroys what is left on the
  // io_context (tasks that never resumed after the stop), in that order.
  ~Runtime() = default;

  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& blocking() { return blocking_; }
  OwnedThreads& threads() { return threads_; }

  // Runs `main_task` on the workers and returns its exit status once it finishes. An
  // exception escaping the task is reported on standard error and gives status 1.
  int run(boost::asio::awaitable<int> main_task);

 private:
  boost::asio::io_context io_;
  boost::asio::thread_pool blocking_;
  OwnedThreads threads_;  // last: joined first
};

}  // namespace vantaglide::app
