// The asynchronous runtime: one io_context run by a worker thread per logical processor,
// plus a pool of blocking workers for calls that may wait (display APIs, pipes, children).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vantaglide::app {

class Runtime {
 public:
  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& blocking() { return blocking_; }

  // Runs `main_task` on the workers and returns its exit status once it finishes. An
  // exception escaping the task is reported on standard error and gives status 1.
  int run(boost::asio::awaitable<int> main_task);

 private:
  boost::asio::io_context io_;
  boost::asio::thread_pool blocking_;
};

}  // namespace vantaglide::app
