#include "app/agent.h"

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <utility>

#include "signalling/select.h"
#include "util/log.h"
#include "util/process_flags.h"
#include "util/text.h"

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

asio::awaitable<void> on_signal(AgentContext& context, from_server::Signal signal) {
  if (!context.allow_list.contains(signal.car_id)) {
    logger().warn("ignoring signal from car not in allow-list");
    co_return;
  }
  auto replies = co_await context.sessions->handle_signal(signal.car_id, std::move(signal.payload));
  for (auto& reply : replies) {
    context.commands.push(to_server::Signal{signal.car_id, std::move(reply)});
  }
}

asio::awaitable<void> on_message(AgentContext& context, ServerToHost message) {
  if (auto* code = std::get_if<from_server::PairCode>(&message)) {
    if (context.show_pair_code) context.show_pair_code(code->code);
  } else if (auto* paired = std::get_if<from_server::Paired>(&message)) {
    on_paired(context, paired->car_id);
  } else if (auto* offline = std::get_if<from_server::CarOffline>(&message)) {
    co_await context.sessions->close_car(std::move(offline->car_id));
  } else if (auto* signal = std::get_if<from_server::Signal>(&message)) {
    co_await on_signal(context, std::move(*signal));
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

asio::awaitable<void> run_agent(AgentContext context, EventReceiver events, AgentTimings timings) {
  Ticker check(co_await asio::this_coro::executor, timings.check_period,
               std::chrono::milliseconds(0));
  enum Source { kCheck, kEvent };
  for (;;) {
    switch (pick_ready(std::array{check.due(), events.ready()})) {
      case kCheck:
        check.take();
        if (flags::close_all_requested.exchange(false)) {
          logger().info("closing all streams (tray request)");
          co_await context.sessions->close_all();
        }
        break;
      case kEvent: {
        auto event = events.try_pop();
        if (!event) co_return;  // every sender is gone: the signalling task has stopped
        if (std::holds_alternative<Connected>(*event)) {
          flags::online = true;
        } else if (std::holds_alternative<Disconnected>(*event)) {
          flags::online = false;
        } else {
          co_await on_message(context, std::get<ServerToHost>(std::move(*event)));
        }
        break;
      }
      default:
        co_await (check.wait() || events.wait_ready());
    }
  }
}

}  // namespace vantaglide::app
