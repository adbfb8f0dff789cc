#include "app/runtime.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

namespace vantaglide::app {
namespace {

unsigned worker_count() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

Runtime::Runtime() : io_(static_cast<int>(worker_count())), blocking_(4) {}

int Runtime::run(boost::asio::awaitable<int> main_task) {
  int status = 0;
  boost::asio::co_spawn(io_, std::move(main_task), [&](std::exception_ptr e, int result) {
    status = result;
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        std::fprintf(stderr, "error: %s\n", ex.what());
      } catch (...) {
        std::fprintf(stderr, "error: unexpected failure\n");
      }
      status = 1;
    }
    io_.stop();
  });
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < worker_count(); ++i) workers.emplace_back([this] { io_.run(); });
  io_.run();
  for (auto& w : workers) w.join();
  return status;
}

}  // namespace vantaglide::app
