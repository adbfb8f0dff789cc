// Running a blocking call (display APIs, pipes, the WebRTC stack's waits) on the runtime's
// blocking workers while the calling coroutine waits without holding a runtime thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace vantaglide {

// Runs the coroutine `task` on `pool` and resumes the caller on its own executor with its
// result; an exception thrown by `task` is rethrown in the caller.
//
// A blocking call cannot be interrupted, so the caller's cancellation is not passed on: the
// task runs to its end and the cancelled caller stops at its next wait. Passed on, a
// cancellation that arrives while the task runs makes Asio's spawn wrapper throw on the
// pool's thread when it hands the result back, and that ends the process.
template <class T>
boost::asio::awaitable<T> await_on(boost::asio::any_io_executor pool,
                                   boost::asio::awaitable<T> task) {
  co_return co_await boost::asio::co_spawn(
      pool, std::move(task),
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                          boost::asio::use_awaitable));
}

// Runs `work` on `pool` as await_on does. Callers pass a named callable: GCC 12 destroys a
// lambda temporary in a co_await expression twice.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(boost::asio::any_io_executor pool,
                                                                 Work work) {
  using Result = std::invoke_result_t<Work&>;
  // Named rather than a temporary inside the co_await: GCC 12 destroys such temporaries twice.
  auto task = [work = std::move(work)]() mutable -> boost::asio::awaitable<Result> {
    co_return work();
  };
  co_return co_await await_on(pool, task());
}

}  // namespace vantaglide
