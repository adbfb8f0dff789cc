#include "app/agent.h"

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <utility>

#include "signalling/select.h"
#include "util/blocking.h"
#include "util/log.h"
#include "util/text.h"
#include "util/thread_check.h"

namespace vantaglide::app {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace signalling;

spdlog::logger& logger() { return log::get("vantaglide_host::agent"); }

constexpr std::size_t kLongestCarId = 256;

void on_paired(AgentContext& context, const std::string& car_id) {
  if (!is_usable_car_id(car_id)) {
    // Such an id would break cars.txt apart, or smuggle in an "input" grant for another car.
    logger().warn("refusing paired car with an unusable id bytes={}", car_id.size());
    return;
  }
  logger().info("car paired car={}", log::prefix(car_id, 8));
  context.allow_list.with([&](AllowList& list) {
    list.add(car_id);
    if (context.with_input) list.grant_input(car_id);
  });
}

void on_signal(AgentContext& context, from_server::Signal signal) {
  if (!context.allow_list.contains(signal.car_id)) {
    logger().warn("ignoring signal from car not in allow-list");
    return;
  }
  // The car's strand takes it from here; its answer goes out from there.
  context.sessions->handle_signal(std::move(signal.car_id), std::move(signal.payload));
}

void on_message(AgentContext& context, ServerToHost message) {
  if (auto* code = std::get_if<from_server::PairCode>(&message)) {
    if (context.show_pair_code) context.show_pair_code(code->code);
  } else if (auto* paired = std::get_if<from_server::Paired>(&message)) {
    on_paired(context, paired->car_id);
  } else if (auto* offline = std::get_if<from_server::CarOffline>(&message)) {
    context.sessions->close_car(std::move(offline->car_id));
  } else if (auto* signal = std::get_if<from_server::Signal>(&message)) {
    on_signal(context, std::move(*signal));
  } else if (auto* ice = std::get_if<from_server::IceServers>(&message)) {
    context.sessions->set_ice_servers(std::move(ice->ice_servers));
  }
  // "car_online" and "pong" need nothing; the connection keeps the other kinds to itself.
}

bool is_control(std::string_view id, std::size_t at) {
  auto byte = static_cast<unsigned char>(id[at]);
  if (byte < 0x20 || byte == 0x7F) return true;
  // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
  return byte == 0xC2 && at + 1 < id.size() && static_cast<unsigned char>(id[at + 1]) <= 0x9F;
}

}  // namespace

bool is_usable_car_id(std::string_view car_id) {
  if (car_id.empty() || car_id.size() > kLongestCarId || !text::is_valid_utf8(car_id)) {
    return false;
  }
  for (std::size_t i = 0; i < car_id.size(); ++i) {
    if (is_control(car_id, i)) return false;
  }
  auto fields = text::split_unicode_whitespace(car_id);
  return fields.size() == 1 && fields.front().size() == car_id.size();
}

namespace {

// The agent's own state beside the published status: which background work runs.
struct Running {
  bool update_check = false;
  bool driver_action = false;
};

void publish(AgentContext& context, const std::function<void(control::HostStatus&)>& change) {
  context.status.update(change);
}

asio::awaitable<bool> on_blocking(AgentContext& context, std::function<bool()> work) {
  co_return co_await run_blocking(context.blocking, std::move(work));
}

// Acts on one command; false when the agent is to end.
asio::awaitable<bool> on_command(AgentContext& context, Running& running,
                                 control::HostCommand command) {
  using namespace control;
  if (auto* pause = std::get_if<SetPaused>(&command)) {
    context.sessions->set_paused(pause->paused);
    publish(context, [&](HostStatus& s) { s.paused = pause->paused; });
    if (pause->paused) {
      logger().info("closing all streams (tray request)");
      co_await context.sessions->close_all();
    }
  } else if (std::holds_alternative<control::Reconnect>(command)) {
    context.signalling.push(signalling::Reconnect{});
  } else if (std::holds_alternative<Pair>(command)) {
    context.signalling.push(to_server::PairStart{});
  } else if (auto* mode = std::get_if<SetDisplayMode>(&command)) {
    context.settings.set_display_mode(mode->extend);
    publish(context, [&](HostStatus& s) { s.extend = mode->extend; });
  } else if (auto* touch = std::get_if<SetTouchForAll>(&command)) {
    context.settings.set_touch_allowed(touch->allowed);
    publish(context, [&](HostStatus& s) { s.touch_for_all = touch->allowed; });
  } else if (auto* check = std::get_if<CheckForUpdates>(&command)) {
    if (!running.update_check) {
      running.update_check = true;
      context.actions.check_for_updates(
          check->from_user, [reports = context.reports] { reports.push(UpdateCheckEnded{}); });
    } else if (check->from_user) {
      context.actions.tell_update_check_running();
    }
  } else if (std::holds_alternative<UpdateCheckEnded>(command)) {
    running.update_check = false;
  } else if (auto* pending = std::get_if<UpdatePending>(&command)) {
    publish(context, [&](HostStatus& s) { s.pending_update = pending->version; });
  } else if (std::holds_alternative<DriverAction>(command)) {
    if (!running.driver_action) {  // a second click while one runs is ignored
      running.driver_action = true;
      context.actions.driver_action([reports = context.reports](bool installed) {
        reports.push(DriverActionEnded{installed});
      });
    }
  } else if (auto* ended = std::get_if<DriverActionEnded>(&command)) {
    running.driver_action = false;
    if (ended->installed) {
      const bool present = co_await on_blocking(context, context.actions.driver_present);
      publish(context, [&](HostStatus& s) {
        s.driver_present = present;
        s.driver_update_available = false;
      });
    }
  } else if (std::holds_alternative<DisplayDevicesChanged>(command)) {
    const bool present = co_await on_blocking(context, context.actions.driver_present);
    publish(context, [&](HostStatus& s) { s.driver_present = present; });
  } else if (std::holds_alternative<DisplayChanged>(command)) {
    co_await context.sessions->display_changed();
  } else if (auto* seen = std::get_if<DriverSeen>(&command)) {
    publish(context, [&](HostStatus& s) { s.driver_present = seen->present; });
  } else if (std::holds_alternative<LookForDriverUpdate>(command)) {
    if (co_await on_blocking(context, context.actions.newer_driver_published)) {
      publish(context, [](HostStatus& s) { s.driver_update_available = true; });
    }
  } else if (std::holds_alternative<Quit>(command)) {
    logger().info("stopping: closing every stream");
    if (context.stopping) context.stopping();
    context.sessions->set_paused(true);
    co_await context.sessions->close_all();
    const auto cars = static_cast<std::uint32_t>(context.sessions->session_count());
    publish(context, [&](HostStatus& s) {
      s.paused = true;
      s.streaming_cars = cars;
    });
    co_return false;
  }
  co_return true;
}

}  // namespace

asio::awaitable<void> run_agent(AgentContext context, EventReceiver events,
                                control::CommandReceiver commands) {
  // The sessions and the status rely on one event at a time: on the agent's strand, each
  // resumption must be on it.
  const auto executor = co_await asio::this_coro::executor;
  const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>();
  auto check_strand = [strand] {
    if (strand != nullptr) check_on_strand(strand->running_in_this_thread(), "run_agent");
  };
  // The sessions answer their cars themselves, and tell the loop when the count of streaming
  // cars changes so that it, the status's only writer, publishes it.
  context.sessions->set_outputs(streaming::SessionOutputs{
      .send =
          [queue = context.signalling](const std::string& car_id, HostSignal signal) {
            queue.push(to_server::Signal{car_id, std::move(signal)});
          },
      .sessions_changed = [reports = context.reports] { reports.push(control::SessionsChanged{}); },
  });
  Running running;
  enum Source { kEvent, kCommand };
  for (;;) {
    check_strand();
    switch (pick_ready(std::array{events.ready(), commands.has_item()})) {
      case kEvent: {
        auto event = events.try_pop();
        if (!event) co_return;  // every sender is gone: the signalling task has stopped
        if (std::holds_alternative<Connected>(*event)) {
          publish(context, [](control::HostStatus& s) { s.online = true; });
        } else if (std::holds_alternative<Disconnected>(*event)) {
          publish(context, [](control::HostStatus& s) { s.online = false; });
        } else {
          on_message(context, std::get<ServerToHost>(std::move(*event)));
        }
        break;
      }
      case kCommand:
        if (auto command = commands.try_pop()) {
          if (!co_await on_command(context, running, std::move(*command))) co_return;
        }
        break;
      default:
        // Without a tray or console nobody may ever send a command: then only events count.
        if (commands.finished()) {
          co_await events.wait_ready();
        } else {
          co_await (events.wait_ready() || commands.wait_ready());
        }
        continue;
    }
    const auto cars = static_cast<std::uint32_t>(context.sessions->session_count());
    publish(context, [&](control::HostStatus& s) { s.streaming_cars = cars; });
  }
}

}  // namespace vantaglide::app
