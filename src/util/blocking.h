// Running a blocking call (display APIs, pipes, the WebRTC stack's waits) on the runtime's
// blocking workers while the calling coroutine waits without holding a runtime thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace vantaglide {

// Runs `work` on `pool` and resumes the caller on its own executor with the result. An
// exception thrown by `work` is rethrown in the caller. Callers pass a named callable: GCC 12
// destroys a lambda temporary in a co_await expression twice.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(boost::asio::any_io_executor pool,
                                                                 Work work) {
  using Result = std::invoke_result_t<Work&>;
  // Named rather than a temporary inside the co_await: GCC 12 destroys such temporaries twice.
  auto task = [work = std::move(work)]() mutable -> boost::asio::awaitable<Result> {
    co_return work();
  };
  co_return co_await boost::asio::co_spawn(pool, std::move(task), boost::asio::use_awaitable);
}

}  // namespace vantaglide
