#include "signalling/connection.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>

#include "app/host_identity.h"
#include "fakes/fake_clock.h"
#include "support/coroutines.h"
#include "support/log_capture.h"

namespace vantaglide::signalling {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::eventually;
using testing::LogCapture;
using testing::run_to_end;

TEST(WebSocketUrl, MapsBaseAddresses) {
  struct Case {
    std::string base, url;
  };
  const Case cases[] = {
      {"https://connect.example.com", "wss://connect.example.com/ws/host"},
      {"https://connect.example.com/", "wss://connect.example.com/ws/host"},
      {"https://connect.example.com/ws/host", "wss://connect.example.com/ws/host"},
      {"https://connect.example.com/ws/host/", "wss://connect.example.com/ws/host"},
      {"  https://connect.example.com//  ", "wss://connect.example.com/ws/host"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws/host"},
      {"http://127.0.0.1:8080/base/", "ws://127.0.0.1:8080/base/ws/host"},
      {"ws://127.0.0.1:9000", "ws://127.0.0.1:9000/ws/host"},
      {"wss://h.example:444/ws/host", "wss://h.example:444/ws/host"},
      {"HTTPS://h.example", "HTTPS://h.example/ws/host"},  // prefixes are case-sensitive
      {"https://h.example/ws/host/ws/host", "wss://h.example/ws/host/ws/host"},  // removed once
  };
  for (const auto& c : cases) EXPECT_EQ(websocket_url(c.base), c.url) << c.base;
}

TEST(WebSocketUrl, OnlyAddressesThatNameAServerAreUsable) {
  for (const char* usable : {"https://connect.example.com", " http://127.0.0.1:8080/ ",
                             "wss://h.example:444/ws/host", "ws://[::1]:9000"}) {
    EXPECT_TRUE(check_server_address(usable).has_value()) << usable;
  }
  for (const char* unusable : {"", "   ", "ftp://h.example", "localhost:8080", "https://",
                               "http:///path", "HTTPS://h.example", "//h.example"}) {
    const auto checked = check_server_address(unusable);
    ASSERT_FALSE(checked.has_value()) << unusable;
    EXPECT_EQ(checked.error().message(),
              fmt::format("'{}' is not a server address: use https://host[:port] (or http://, "
                          "wss://, ws://)",
                          unusable));
  }
}

// A connection whose server side is the test: it queues what the server "sends" and
// records what the host sent.
class FakeWebSocket final : public WebSocket {
 public:
  FakeWebSocket() {
    auto [sender, receiver] = make_queue<Result<Incoming>>();
    server_ = std::move(sender);
    incoming_.emplace(std::move(receiver));
  }

  void server_sends(std::string text) { server_->push(Incoming{Incoming::Kind::Text, text}); }
  void server_pushes(Result<Incoming> item) { server_->push(std::move(item)); }

  asio::awaitable<Result<Incoming>> read() override {
    auto item = co_await incoming_->receive();
    if (!item) co_return Incoming{Incoming::Kind::Ended, {}};
    co_return std::move(*item);
  }

  asio::awaitable<Result<void>> send_text(std::string text) override {
    if (closed) co_return std::unexpected(Error("sending: closed"));
    if (send_error) co_return std::unexpected(*send_error);
    sent.push_back(std::move(text));
    co_return Result<void>{};
  }

  void close_now() override {
    closed = true;
    server_->push(std::unexpected(Error("reading: closed")));
  }

  std::vector<std::string> sent;
  std::optional<Error> send_error;
  bool closed = false;

 private:
  std::optional<QueueSender<Result<Incoming>>> server_;
  std::optional<QueueReceiver<Result<Incoming>>> incoming_;
};

Incoming text(std::string s) { return {Incoming::Kind::Text, std::move(s)}; }
Incoming binary(std::string s) { return {Incoming::Kind::Binary, std::move(s)}; }
Incoming ended() { return {Incoming::Kind::Ended, {}}; }

// One connection over a fake socket, with the queues around it.
class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    auto [cs, cr] = make_queue<Command>();
    commands = std::move(cs);
    command_receiver.emplace(std::move(cr));
    auto [es, er] = make_queue<SignalEvent>();
    events.emplace(std::move(es));
    event_receiver.emplace(std::move(er));
  }

  asio::awaitable<Result<bool>> connect(ConnectionTimings timings = {1h, 1h}) {
    auto end = co_await run_connection(socket, identity, *command_receiver, *events, timings);
    co_return end.result;
  }

  std::vector<SignalEvent> drain_events() {
    std::vector<SignalEvent> out;
    while (auto e = event_receiver->try_pop()) out.push_back(std::move(*e));
    return out;
  }

  const app::HostIdentity identity = app::HostIdentity::from_seed({7});
  const std::string nonce = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // 32 bytes
  FakeWebSocket socket;
  std::optional<CommandSender> commands;
  std::optional<CommandReceiver> command_receiver;
  std::optional<EventSender> events;
  std::optional<EventReceiver> event_receiver;
};

TEST_F(ConnectionTest, SignsInThenLetsQueuedCommandsOut) {
  LogCapture log;
  commands->push(to_server::PairStart{});
  commands->push(to_server::PairStart{});
  run_to_end([&]() -> asio::awaitable<void> {
    auto script = [&]() -> asio::awaitable<void> {
      socket.server_sends(R"({"type":"challenge","nonce":")" + nonce + R"("})");
      EXPECT_TRUE(co_await eventually([&] { return socket.sent.size() == 1; }));
      const auto hello = to_server::Hello{identity.host_id(), *identity.sign_nonce(nonce)};
      EXPECT_EQ(socket.sent[0], to_json(hello));

      // Before "ready" a signal still reaches the agent, while commands wait.
      socket.server_sends(R"({"type":"signal","car_id":"c1","payload":{"kind":"offer"}})");
      EXPECT_TRUE(co_await eventually([&] { return event_receiver->has_item(); }));
      EXPECT_EQ(socket.sent.size(), 1u);

      socket.server_sends(R"({"type":"ready"})");
      EXPECT_TRUE(co_await eventually([&] { return socket.sent.size() == 3; }));
      commands->push(to_server::Signal{"c1", to_car::Answer{"v=0\r\n"}});
      EXPECT_TRUE(co_await eventually([&] { return socket.sent.size() == 4; }));
      // A challenge is answered whenever it comes.
      socket.server_sends(R"({"type":"challenge","nonce":")" + nonce + R"("})");
      EXPECT_TRUE(co_await eventually([&] { return socket.sent.size() == 5; }));
      socket.server_pushes(ended());
    };
    asio::co_spawn(co_await asio::this_coro::executor, script(), asio::detached);
    auto result = co_await connect();
    CO_ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(*result);
  }());

  const std::vector<std::string> expected_sent = {
      socket.sent.at(0), R"({"type":"pair_start"})", R"({"type":"pair_start"})",
      R"({"type":"signal","car_id":"c1","payload":{"kind":"answer","sdp":"v=0\r\n"}})",
      socket.sent.at(0)};
  EXPECT_EQ(socket.sent, expected_sent);
  auto got = drain_events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(
      std::get<ServerToHost>(got[0]),
      ServerToHost(from_server::Signal{"c1", from_car::Ignored{"offer without a string \"sdp\""}}));
  EXPECT_TRUE(std::holds_alternative<Connected>(got[1]));
  EXPECT_TRUE(log.has(" INFO vantaglide_host::signalling: signed in to server\n"));
  EXPECT_FALSE(log.has(nonce));
  EXPECT_TRUE(socket.closed);
}

TEST_F(ConnectionTest, EndsWithTheRightResult) {
  const std::string ready = R"({"type":"ready"})";
  struct Case {
    const char* name;
    std::vector<Result<Incoming>> server;
    std::optional<bool> signed_in;  // nullopt: an error
    std::string error = {};
  };
  const Case cases[] = {
      {"clean close before ready", {ended()}, false},
      {"clean close after ready", {text(ready), ended()}, true},
      {"binary messages are ignored", {binary("{}"), text(ready), binary("x"), ended()}, true},
      {"pong and unknown members pass", {text(R"({"type":"pong","x":1})"), ended()}, false},
      {"not JSON",
       {text(ready), text("hello?")},
       std::nullopt,
       "bad message from server: not JSON (at byte "},
      {"deep JSON in a car's payload",
       {text(ready), text(R"({"type":"signal","car_id":"c","payload":)" + std::string(200000, '[') +
                          std::string(200000, ']') + "}")},
       std::nullopt,
       "bad message from server: JSON nested too deeply"},
      {"padded nonce",
       {text(R"({"type":"challenge","nonce":"AAAA="})")},
       std::nullopt,
       "bad nonce"},
      {"server error",
       {text(ready), text(R"({"type":"error","message":"host replaced"})")},
       std::nullopt,
       "host replaced"},
      {"read failure",
       {text(ready), std::unexpected(Error("reading: reset"))},
       std::nullopt,
       "reading: reset"},
  };
  for (const auto& c : cases) {
    FakeWebSocket fresh;
    auto [cs, cr] = make_queue<Command>();
    std::optional<Result<bool>> result;
    for (const auto& item : c.server) fresh.server_pushes(item);
    run_to_end([&]() -> asio::awaitable<void> {
      result = (co_await run_connection(fresh, identity, cr, *events, {1h, 1h})).result;
    }());
    ASSERT_TRUE(result) << c.name;
    if (c.signed_in) {
      ASSERT_TRUE(*result) << c.name << ": " << result->error().message();
      EXPECT_EQ(**result, *c.signed_in) << c.name;
    } else {
      ASSERT_FALSE(*result) << c.name;
      EXPECT_EQ(result->error().message().find(c.error), 0u)
          << c.name << ": " << result->error().message();
    }
    EXPECT_TRUE(fresh.closed) << c.name;
  }
}

TEST_F(ConnectionTest, AReconnectRequestEndsTheConnectionItWasMadeFor) {
  // Asked for while no connection was open: opening this one met it, so it is passed over.
  commands->push(Reconnect{std::chrono::steady_clock::now() - 1s});
  socket.server_sends(R"({"type":"ready"})");
  run_to_end([&]() -> asio::awaitable<void> {
    auto request = [&]() -> asio::awaitable<void> {
      EXPECT_TRUE(co_await eventually([&] { return event_receiver->has_item(); }));
      EXPECT_FALSE(co_await eventually([&] { return socket.closed; }, 30ms));
      commands->push(Reconnect{});
    };
    asio::co_spawn(co_await asio::this_coro::executor, request(), asio::detached);
    auto result = co_await connect();
    CO_ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
  }());
  EXPECT_TRUE(socket.closed);
}

// The agent stopping lets go of its command queue; a signed-in connection closes then.
TEST_F(ConnectionTest, ClosesOnceTheAgentHasStopped) {
  LogCapture log;
  socket.server_sends(R"({"type":"ready"})");
  run_to_end([&]() -> asio::awaitable<void> {
    auto stop = [&]() -> asio::awaitable<void> {
      EXPECT_TRUE(co_await eventually([&] { return event_receiver->has_item(); }));  // Connected
      EXPECT_FALSE(co_await eventually([&] { return socket.closed; }, 30ms));
      commands.reset();
    };
    asio::co_spawn(co_await asio::this_coro::executor, stop(), asio::detached);
    auto result = co_await connect();
    CO_ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
  }());
  EXPECT_TRUE(socket.closed);
  EXPECT_TRUE(log.has(" INFO vantaglide_host::signalling: signing out: the agent is stopping\n"));
}

TEST_F(ConnectionTest, AServerThatSendsNoChallengeIsGivenUp) {
  socket.server_sends(R"({"type":"pong"})");  // talking, but no challenge
  run_to_end([&]() -> asio::awaitable<void> {
    auto result = co_await connect({1h, 50ms});
    CO_ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "no challenge from the server");
  }());
  EXPECT_TRUE(socket.closed);
}

TEST_F(ConnectionTest, PingsEveryPeriodWhetherSignedInOrNot) {
  run_to_end([&]() -> asio::awaitable<void> {
    auto script = [&]() -> asio::awaitable<void> {
      EXPECT_TRUE(co_await eventually([&] { return socket.sent.size() >= 2; }));
      socket.server_pushes(ended());
    };
    asio::co_spawn(co_await asio::this_coro::executor, script(), asio::detached);
    auto result = co_await connect({5ms});
    EXPECT_TRUE(result);
  }());
  for (const auto& s : socket.sent) EXPECT_EQ(s, R"({"type":"ping"})");
}

TEST_F(ConnectionTest, AFailedSendEndsTheConnection) {
  socket.send_error = Error("sending: broken pipe");
  socket.server_sends(R"({"type":"challenge","nonce":")" + nonce + R"("})");
  run_to_end([&]() -> asio::awaitable<void> {
    auto result = co_await connect();
    CO_ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "sending: broken pipe");
  }());
}

// The fake clock moves only when the script says so; sign-in is timed from "ready".
TEST_F(ConnectionTest, TimesHowLongItStayedSignedIn) {
  testing::FakeClock clock;
  socket.server_sends(R"({"type":"challenge","nonce":")" + nonce + R"("})");
  run_to_end([&]() -> asio::awaitable<void> {
    auto script = [&]() -> asio::awaitable<void> {
      EXPECT_TRUE(co_await eventually([&] { return socket.sent.size() == 1; }));
      clock.sleep_for(5s);  // connected, not yet signed in
      socket.server_sends(R"({"type":"ready"})");
      EXPECT_TRUE(co_await eventually([&] { return event_receiver->has_item(); }));
      clock.sleep_for(61s);
      socket.server_pushes(std::unexpected(Error("reading: reset")));
    };
    asio::co_spawn(co_await asio::this_coro::executor, script(), asio::detached);
    auto end =
        co_await run_connection(socket, identity, *command_receiver, *events, {1h, 1h}, clock);
    EXPECT_FALSE(end.result);
    EXPECT_EQ(end.signed_in_for, 61s);
  }());
}

// Attempts as the signalling task sees them, one script entry each.
struct Scripted {
  Result<bool> result;
  std::chrono::seconds signed_in_for{};
};

// Runs keep_connected over `script` (then the agent goes away) with every spread at 1, and
// returns the waits it made.
std::vector<std::chrono::milliseconds> waits_over(
    std::deque<Scripted> script, Spread spread = [] { return 1.0; }) {
  auto [event_sender, receiver] = make_queue<SignalEvent>();
  std::optional<EventReceiver> event_receiver(std::move(receiver));
  std::vector<std::chrono::milliseconds> waits;
  Attempt attempt = [&]() -> asio::awaitable<ConnectionEnd> {
    while (event_receiver->try_pop()) {
    }
    if (script.empty()) {
      event_receiver.reset();  // the agent is gone: the task must end after this attempt
      co_return ConnectionEnd{};
    }
    auto next = script.front();
    script.pop_front();
    co_return ConnectionEnd{next.result, next.signed_in_for};
  };
  Sleep sleep = [&](std::chrono::milliseconds d) -> asio::awaitable<void> {
    waits.push_back(d);
    co_return;
  };
  run_to_end(keep_connected(attempt, std::move(event_sender), sleep, std::move(spread)));
  return waits;
}

TEST(KeepConnected, RetryDelayDoublesUpToThirtySecondsAndResetsAfterACleanSignedInEnd) {
  LogCapture log;
  auto [event_sender, receiver] = make_queue<SignalEvent>();
  std::optional<EventReceiver> event_receiver(std::move(receiver));
  const Result<bool> failed = std::unexpected(Error("connecting to h:1: refused"));
  std::deque<Result<bool>> script = {failed, failed, failed, false,  true,   failed, true,
                                     failed, failed, failed, failed, failed, failed, failed};
  const std::size_t attempts = script.size();
  std::vector<std::chrono::milliseconds> waits;
  std::size_t disconnects = 0;

  Attempt attempt = [&]() -> asio::awaitable<ConnectionEnd> {
    while (auto e = event_receiver->try_pop()) {
      disconnects += std::holds_alternative<Disconnected>(*e);
    }
    if (script.empty()) {
      event_receiver.reset();  // the agent is gone: the task must end after this attempt
      co_return ConnectionEnd{};
    }
    auto next = script.front();
    script.pop_front();
    co_return ConnectionEnd{next};
  };
  Sleep sleep = [&](std::chrono::milliseconds d) -> asio::awaitable<void> {
    waits.push_back(d);
    co_return;
  };
  run_to_end(keep_connected(attempt, std::move(event_sender), sleep, [] { return 1.0; }));

  using S = std::chrono::seconds;
  const std::vector<std::chrono::milliseconds> expected = {
      S(1), S(2), S(4), S(8), S(1), S(2), S(1), S(2), S(4), S(8), S(16), S(30), S(30), S(30)};
  EXPECT_EQ(waits, expected);
  EXPECT_EQ(disconnects, attempts);
  EXPECT_TRUE(log.has(" WARN vantaglide_host::signalling: connecting to h:1: refused\n"));
}

// Outages long apart do not add up: a connection that stayed signed in for a minute starts
// the delay over however it ended, one that failed soon after signing in does not.
TEST(KeepConnected, AConnectionHeldForAMinuteStartsTheDelayOver) {
  const Result<bool> reset = std::unexpected(Error("reading: connection reset by peer"));
  using S = std::chrono::seconds;
  const auto waits = waits_over({{reset},
                                 {reset},
                                 {reset},
                                 {reset},
                                 {reset},         // 1 … 16 s
                                 {reset, S(59)},  // signed in, failed within the minute
                                 {reset, S(60)},  // held for the minute
                                 {reset, S(600)},
                                 {reset}});
  const std::vector<std::chrono::milliseconds> expected = {S(1),  S(2), S(4), S(8), S(16),
                                                           S(30), S(1), S(1), S(2)};
  EXPECT_EQ(waits, expected);
}

TEST(KeepConnected, WaitsAreSpreadByUpToAFifthEitherWay) {
  const Result<bool> refused = std::unexpected(Error("connecting to h:1: refused"));
  std::deque<double> factors = {0.8, 1.2, 1.0, 0.5, 3.0};
  const auto waits = waits_over({{refused}, {refused}, {refused}, {refused}, {refused}}, [&] {
    auto f = factors.front();
    factors.pop_front();
    return f;
  });
  using ms = std::chrono::milliseconds;
  // 1, 2, 4, 8 and 16 s spread; factors outside 0.8 to 1.2 are held to it.
  EXPECT_EQ(waits, (std::vector<ms>{ms(800), ms(2400), ms(4000), ms(6400), ms(19200)}));
}

// Two copies of the agent with one data folder: the one pushed off says once what that means
// and waits longer and longer instead of pushing the other off at once.
TEST(KeepConnected, AnotherCopyTakingOverIsExplainedOnceAndNotFought) {
  LogCapture log;
  const Result<bool> taken = std::unexpected(Error("signed in from another connection"));
  const Result<bool> refused = std::unexpected(Error("connecting to h:1: refused"));
  using S = std::chrono::seconds;
  const auto waits = waits_over({{taken, S(600)},
                                 {taken, S(5)},
                                 {taken},
                                 {taken},
                                 {taken},
                                 {taken},
                                 {taken},
                                 {refused},
                                 {true},
                                 {taken, S(90)}});
  const std::vector<std::chrono::milliseconds> expected = {S(30),  S(60),  S(120), S(240), S(480),
                                                           S(600), S(600), S(30),  S(1),   S(600)};
  EXPECT_EQ(waits, expected);
  const std::string explained =
      " ERROR vantaglide_host::signalling: another copy of the agent with the same data folder "
      "signed in; this one waits about 30 s before it signs in again";
  EXPECT_TRUE(log.has(explained)) << log.text();
  EXPECT_EQ(log.count(" ERROR "), 1u) << log.text();
  EXPECT_TRUE(log.has(" WARN vantaglide_host::signalling: signed in from another connection\n"));
}

}  // namespace
}  // namespace vantaglide::signalling
