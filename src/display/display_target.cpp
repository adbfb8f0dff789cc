#include "display/display_target.h"

#include <exception>
#include <utility>

#include "display/mode_setting.h"
#include "util/blocking.h"

namespace vantaglide::display {
namespace {

namespace asio = boost::asio;

using Outcome = Result<void>;

struct WorkerResult {
  IddConnection connection;
  Outcome outcome;
};

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "display work ended abnormally";
  }
}

// The blocking side: owns the connection while `work` runs, then hands it back. A named
// coroutine, not a capturing lambda: GCC 12 freed a coroutine lambda's captures too early.
template <class Work>
asio::awaitable<WorkerResult> work_on(IddConnection connection, Work work) {
  WorkerResult result;
  result.connection = std::move(connection);
  result.outcome = work(result.connection);
  co_return result;
}

// Runs `work` on a blocking worker with the target's connection moved in, and puts the
// connection back afterwards. If the work throws, the connection is lost with it (its pipe
// closes) and the next plug opens a new one.
template <class Work>
asio::awaitable<Outcome> run_with_connection(DisplayTarget& target, Work work) {
  IddConnection taken{std::move(target.connection.pipe),
                      std::exchange(target.connection.plugged, std::nullopt)};
  std::exception_ptr failure;
  WorkerResult done;
  try {
    done = co_await await_on(target.blocking, work_on(std::move(taken), std::move(work)));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return fail(describe(failure));
  target.connection.pipe = std::move(done.connection.pipe);  // closes whatever was in the slot
  target.connection.plugged = done.connection.plugged;
  co_return std::move(done.outcome);
}

}  // namespace

asio::awaitable<Outcome> prepare_display(DisplayTarget& target, Mode viewport) {
  // Named before the co_await: GCC 12 mishandles lambda temporaries inside one.
  auto work = [platform = target.platform, choice = target.choice,
               match_viewport = target.match_viewport, extend = target.extend_mode(),
               driver_seen = target.driver_seen, &prepared = target.prepared,
               viewport](IddConnection& connection) {
    const bool present = driver_present(platform.driver);
    driver_seen(present);
    if (extend && present) {
      auto plugged = plug(connection, viewport, platform);
      prepared = plugged ? ConfiguredDisplay::VirtualDisplay : ConfiguredDisplay::Primary;
      return plugged;
    }
    prepared = ConfiguredDisplay::Primary;
    (void)unplug(connection);  // in duplicate mode a failed unplug is not worth a word
    if (match_viewport) return apply_viewport_mode(platform.display, choice, viewport);
    return Outcome{};
  };
  co_return co_await run_with_connection(target, std::move(work));
}

asio::awaitable<Outcome> release_display(DisplayTarget& target) {
  auto work = [&prepared = target.prepared](IddConnection& connection) {
    prepared = ConfiguredDisplay::Primary;
    return unplug(connection);
  };
  co_return co_await run_with_connection(target, std::move(work));
}

asio::awaitable<Outcome> unplug_left_over(DisplayTarget& target) {
  auto work = [platform = target.platform](IddConnection& connection) {
    return unplug_left_over(connection, platform);
  };
  co_return co_await run_with_connection(target, std::move(work));
}

}  // namespace vantaglide::display
