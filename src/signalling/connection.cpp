#include "signalling/connection.h"

#include <fmt/format.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <random>

#include "signalling/select.h"
#include "util/log.h"
#include "util/text.h"

namespace vantaglide::signalling {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

spdlog::logger& logger() { return log::get("vantaglide_host::signalling"); }

using Inbox = QueueReceiver<Result<Incoming>>;

// Reads until the connection ends and hands every item to the connection's loop, in order.
// Reading runs apart from the loop because a WebSocket read cannot be cancelled without
// breaking the connection, while the loop's other waits are cancelled all the time.
asio::awaitable<void> read_all(WebSocket& socket, QueueSender<Result<Incoming>> inbox) {
  for (;;) {
    auto item = co_await socket.read();
    const bool last = !item || item->kind == Incoming::Kind::Ended;
    inbox.push(std::move(item));
    if (last) co_return;
  }
}

class Connection {
 public:
  Connection(WebSocket& socket, const HostSigner& signer, CommandReceiver& commands,
             const EventSender& events, ConnectionTimings timings, Clock& clock)
      : socket_(socket),
        signer_(signer),
        commands_(commands),
        events_(events),
        timings_(timings),
        clock_(clock),
        opened_at_(std::chrono::steady_clock::now()) {}

  asio::awaitable<ConnectionEnd> run() {
    auto [inbox_sender, inbox] = make_queue<Result<Incoming>>();
    ConnectionEnd end;
    end.result = co_await (loop_then_close(inbox) && read_all(socket_, std::move(inbox_sender)));
    if (signed_in_at_) end.signed_in_for = clock_.now() - *signed_in_at_;
    co_return end;
  }

 private:
  asio::awaitable<Result<bool>> loop_then_close(Inbox& inbox) {
    auto result = co_await loop(inbox);
    socket_.close_now();  // also ends the reader
    co_return result;
  }

  asio::awaitable<Result<bool>> loop(Inbox& inbox) {
    auto executor = co_await asio::this_coro::executor;
    Ticker challenge(executor, timings_.challenge_limit, timings_.challenge_limit);
    Ticker ping(executor, timings_.ping_period, timings_.ping_period);
    enum Source { kSocket, kCommand, kChallengeLate, kPing };
    for (;;) {
      // The agent loop has ended (it held the last sender): the connection closes with it.
      if (signed_in_ && commands_.finished()) {
        logger().info("signing out: the agent is stopping");
        co_return signed_in_;
      }
      const bool commands_open = signed_in_ && !commands_.finished();
      const bool awaiting_challenge = !challenged_ && !signed_in_;
      switch (pick_ready(std::array{inbox.ready(), signed_in_ && commands_.has_item(),
                                    awaiting_challenge && challenge.due(), ping.due()})) {
        case kSocket: {
          auto item = inbox.try_pop();
          if (!item) co_return std::unexpected(Error("the connection's reader stopped"));
          if (auto end = co_await on_incoming(std::move(*item))) co_return std::move(*end);
          break;
        }
        case kCommand:
          if (auto command = commands_.try_pop()) {
            if (auto* reconnect = std::get_if<Reconnect>(&*command)) {
              if (reconnect->asked_at < opened_at_) break;  // this is the new connection
              logger().debug("reconnecting on request");
              co_return signed_in_;
            }
            const auto& message = std::get<HostToServer>(*command);
            if (auto sent = co_await send(message); !sent) co_return std::unexpected(sent.error());
          }
          break;
        case kChallengeLate:
          co_return std::unexpected(Error("no challenge from the server"));
        case kPing: {
          ping.take();
          const HostToServer message = to_server::Ping{};
          if (auto sent = co_await send(message); !sent) co_return std::unexpected(sent.error());
          break;
        }
        default:
          // No command leaves the queue before signing in, which comes after the challenge.
          if (awaiting_challenge) {
            co_await (inbox.wait_ready() || challenge.wait() || ping.wait());
          } else if (commands_open) {
            co_await (inbox.wait_ready() || commands_.wait_ready() || ping.wait());
          } else {
            co_await (inbox.wait_ready() || ping.wait());
          }
      }
    }
  }

  // Handles one item from the socket; a value means the connection ends with it.
  asio::awaitable<std::optional<Result<bool>>> on_incoming(Result<Incoming> item) {
    if (!item) co_return std::unexpected(std::move(item.error()));
    if (item->kind == Incoming::Kind::Ended) co_return signed_in_;
    if (item->kind == Incoming::Kind::Binary) co_return std::nullopt;

    auto message = parse(item->data);
    if (!message) {
      co_return std::unexpected(std::move(message.error()).context("bad message from server"));
    }
    logger().debug("received {}", type_name(*message));
    if (auto* challenge = std::get_if<from_server::Challenge>(&*message)) {
      challenged_ = true;
      auto signature = signer_.sign_nonce(challenge->nonce);
      if (!signature) co_return std::unexpected(Error("bad nonce"));
      const HostToServer hello = to_server::Hello{signer_.host_id(), std::move(*signature)};
      auto sent = co_await send(hello);
      if (!sent) co_return std::unexpected(sent.error());
    } else if (std::holds_alternative<from_server::Ready>(*message)) {
      logger().info("signed in to server");
      signed_in_ = true;
      if (!signed_in_at_) signed_in_at_ = clock_.now();
      events_.push(Connected{});
    } else if (auto* error = std::get_if<from_server::Error>(&*message)) {
      co_return std::unexpected(Error(std::move(error->message)));
    } else {
      events_.push(std::move(*message));  // dropped when the agent loop is gone
    }
    co_return std::nullopt;
  }

  // Writes one message and waits until it is out; nothing else is looked at meanwhile.
  // Callers pass a named message: GCC 12 may destroy a temporary made inside a co_await
  // expression twice.
  asio::awaitable<Result<void>> send(const HostToServer& message) {
    logger().debug("sending {}", type_name(message));
    co_return co_await socket_.send_text(to_json(message));
  }

  WebSocket& socket_;
  const HostSigner& signer_;
  CommandReceiver& commands_;
  const EventSender& events_;
  ConnectionTimings timings_;
  Clock& clock_;
  std::chrono::steady_clock::time_point opened_at_;
  std::optional<Clock::TimePoint> signed_in_at_;
  bool signed_in_ = false;
  bool challenged_ = false;
};

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// Seeded apart in every process, so that hosts restarted together still spread out.
Spread random_spread() {
  return
      [engine = std::minstd_rand(std::random_device{}()),
       factor = std::uniform_real_distribution<double>(
           1 - RetryDelay::kSpread, 1 + RetryDelay::kSpread)]() mutable { return factor(engine); };
}

asio::awaitable<void> signalling_task(std::string url, std::shared_ptr<const HostSigner> signer,
                                      std::string extra_roots_file, CommandReceiver commands,
                                      EventSender events) {
  co_await keep_connected(
      [&]() { return run_connection(url, *signer, commands, events, extra_roots_file); }, events,
      sleep_for, random_spread());
}

// The server's error to a connection that another one with the same host id replaced.
constexpr std::string_view kTakenOver = "signed in from another connection";

}  // namespace

constexpr std::string_view kSocketPath = "/ws/host";

std::string_view server_base(std::string_view address) {
  std::string_view url = text::trim_unicode(address);
  while (url.ends_with('/')) url.remove_suffix(1);
  if (url.ends_with(kSocketPath)) url.remove_suffix(kSocketPath.size());
  return url;
}

std::string websocket_url(std::string_view base) {
  const std::string_view url = server_base(base);
  std::string out;
  if (url.starts_with("https://")) {
    out = "wss://" + std::string(url.substr(8));
  } else if (url.starts_with("http://")) {
    out = "ws://" + std::string(url.substr(7));
  } else {
    out = std::string(url);
  }
  return out + std::string(kSocketPath);
}

Result<void> check_server_address(std::string_view base) {
  const std::string_view url = text::trim_unicode(base);
  for (const std::string_view scheme : {"https://", "http://", "wss://", "ws://"}) {
    if (!url.starts_with(scheme)) continue;
    const std::string_view rest = url.substr(scheme.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != ':') return {};
  }
  return fail(fmt::format(
      "'{}' is not a server address: use https://host[:port] (or http://, wss://, ws://)", base));
}

std::pair<CommandSender, EventReceiver> spawn_signalling(const asio::any_io_executor& executor,
                                                         std::string url,
                                                         std::shared_ptr<const HostSigner> signer,
                                                         std::string extra_roots_file) {
  auto [command_sender, command_receiver] = make_queue<Command>();
  auto [event_sender, event_receiver] = make_queue<SignalEvent>();
  asio::co_spawn(asio::make_strand(executor),
                 signalling_task(std::move(url), std::move(signer), std::move(extra_roots_file),
                                 std::move(command_receiver), std::move(event_sender)),
                 asio::detached);
  return {std::move(command_sender), std::move(event_receiver)};
}

asio::awaitable<ConnectionEnd> run_connection(std::string url, const HostSigner& signer,
                                              CommandReceiver& commands, const EventSender& events,
                                              std::string extra_roots_file) {
  auto socket = co_await connect_websocket(std::move(url), WebSocketLimits{kMaxServerMessageBytes},
                                           std::nullopt, std::move(extra_roots_file));
  if (!socket) co_return ConnectionEnd{std::unexpected(std::move(socket.error()))};
  co_return co_await run_connection(**socket, signer, commands, events);
}

asio::awaitable<ConnectionEnd> run_connection(WebSocket& socket, const HostSigner& signer,
                                              CommandReceiver& commands, const EventSender& events,
                                              ConnectionTimings timings, Clock& clock) {
  Connection connection(socket, signer, commands, events, timings, clock);
  co_return co_await connection.run();
}

bool taken_over(const ConnectionEnd& end) {
  return !end.result && end.result.error().message() == kTakenOver;
}

void RetryDelay::attempt_ended(const ConnectionEnd& end) {
  if (taken_over(end)) {
    after_takeover_ = after_takeover_.count() == 0
                          ? kFirstAfterTakeover
                          : std::min(after_takeover_ * 2, kLongestAfterTakeover);
    current_ = std::max(current_, after_takeover_);
  } else if ((end.result && *end.result) || end.signed_in_for >= kHeldLongEnough) {
    current_ = kFirst;
  }
}

std::chrono::milliseconds RetryDelay::take_wait(double spread) {
  spread = std::clamp(spread, 1 - kSpread, 1 + kSpread);
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(current_) * spread);
  current_ = std::min(current_ * 2, kLongest);  // a takeover's longer wait was this one only
  return wait;
}

asio::awaitable<void> keep_connected(Attempt attempt, EventSender events, Sleep sleep,
                                     Spread spread) {
  RetryDelay delay;
  bool takeover_explained = false;
  for (;;) {
    const auto end = co_await attempt();
    delay.attempt_ended(end);
    if (taken_over(end) && !takeover_explained) {
      takeover_explained = true;
      logger().error(
          "another copy of the agent with the same data folder signed in; this one waits about "
          "{} s before it signs in again, and longer each time this happens. Quit one of them, "
          "or give each its own data folder with VANTAGLIDE_DATA",
          delay.current().count());
    } else if (!end.result) {
      logger().warn("{}", end.result.error().message());
    }
    if (!events.push(Disconnected{})) co_return;
    const auto wait = delay.take_wait(spread());
    logger().debug("connecting again in {:.1f} s", std::chrono::duration<double>(wait).count());
    co_await sleep(wait);
  }
}

}  // namespace vantaglide::signalling
