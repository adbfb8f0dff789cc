#include "app/agent.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <filesystem>

#include "support/coroutines.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "util/process_flags.h"

namespace vantaglide::app {
using namespace signalling;
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::LogCapture;
using testing::run_to_end;

// Records every call in order; handle_signal answers with the given replies after a short
// wait, so a loop that did not wait for it would be caught running ahead.
class FakeSessions final : public streaming::CarSessions {
 public:
  struct Record {
    std::vector<std::string> trace;
    std::vector<std::pair<std::string, json>> signals;
    std::vector<std::vector<IceServer>> ice_servers;
    int close_all = 0;
  };

  FakeSessions(Record& record, std::vector<json> replies)
      : record_(record), replies_(std::move(replies)) {}

  asio::awaitable<std::vector<json>> handle_signal(std::string car_id, json payload) override {
    record_.trace.push_back("signal " + car_id);
    record_.signals.emplace_back(car_id, payload);
    asio::steady_timer timer(co_await asio::this_coro::executor, 2ms);
    co_await timer.async_wait(asio::use_awaitable);
    record_.trace.push_back("answered " + car_id);
    co_return replies_;
  }
  asio::awaitable<void> close_car(std::string car_id) override {
    record_.trace.push_back("close " + car_id);
    co_return;
  }
  asio::awaitable<void> close_all() override {
    ++record_.close_all;
    co_return;
  }
  void set_ice_servers(std::vector<IceServer> servers) override {
    record_.ice_servers.push_back(std::move(servers));
  }

 private:
  Record& record_;
  std::vector<json> replies_;
};

// One agent over a data folder of its own.
struct AgentRun {
  explicit AgentRun(std::string cars_txt = {}) {
    if (!cars_txt.empty()) testing::write_file(cars_path(), cars_txt);
    allow_list.emplace(std::move(*app::AllowList::load(cars_path())));
  }

  std::filesystem::path cars_path() const { return data / "cars.txt"; }
  std::string cars() const {
    return std::filesystem::exists(cars_path()) ? testing::read_file(cars_path()) : "<none>";
  }

  AgentContext context(bool with_input = false, std::vector<json> replies = {}) {
    auto [sender, receiver] = make_queue<HostToServer>();
    sent.emplace(std::move(receiver));
    return AgentContext{std::make_unique<FakeSessions>(record, std::move(replies)),
                        std::move(sender), *allow_list,
                        [this](const std::string& code) { codes.push_back(code); }, with_input};
  }

  // Runs the agent over these events; the queue ends after them, and so does the agent.
  void run(std::vector<SignalEvent> events, bool with_input = false,
           std::vector<json> replies = {}) {
    auto [sender, receiver] = make_queue<SignalEvent>();
    for (auto& e : events) sender.push(std::move(e));
    { auto done = std::move(sender); }
    run_to_end(run_agent(context(with_input, std::move(replies)), std::move(receiver), {1h}));
  }

  std::vector<HostToServer> commands() {
    std::vector<HostToServer> out;
    while (auto c = sent->try_pop()) out.push_back(std::move(*c));
    return out;
  }

  testing::TempFolder data;
  std::optional<app::SharedAllowList> allow_list;
  FakeSessions::Record record;
  std::vector<std::string> codes;
  std::optional<CommandReceiver> sent;
};

SignalEvent message(ServerToHost m) { return SignalEvent(std::move(m)); }

TEST(Agent, SignalsReachASessionOnlyOnceTheCarIsPaired) {
  LogCapture log;
  AgentRun agent;
  const json offer = {{"kind", "offer"}, {"sdp", "v=0"}};
  const std::vector<json> replies = {{{"kind", "answer"}}, {{"kind", "ice"}}};
  agent.run({message(from_server::Signal{"car-1", offer}), message(from_server::Paired{"car-1"}),
             message(from_server::Signal{"car-1", offer})},
            false, replies);

  ASSERT_EQ(agent.record.signals.size(), 1u);
  EXPECT_EQ(agent.record.signals[0], std::pair(std::string("car-1"), offer));
  const std::vector<HostToServer> expected = {to_server::Signal{"car-1", replies[0]},
                                              to_server::Signal{"car-1", replies[1]}};
  EXPECT_EQ(agent.commands(), expected);
  EXPECT_EQ(agent.cars(), "car-1\n");
  auto text = log.text();
  const std::string warning =
      " WARN vantaglide_host::agent: ignoring signal from car not in allow-list\n";
  auto at = text.find(warning);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(warning, at + 1), std::string::npos) << "warned twice";
  EXPECT_TRUE(log.has(" INFO vantaglide_host::agent: car paired car=car-1\n"));
}

TEST(Agent, PairedCarsAreSavedWithInputOnlyWhenAsked) {
  struct Case {
    bool with_input;
    std::string before, after;
  };
  const Case cases[] = {
      {false, "", "nYEOwXq1b8icwvxz\n"},
      {true, "", "nYEOwXq1b8icwvxz input\n"},
      {false, "a-car\n", "a-car\nnYEOwXq1b8icwvxz\n"},
      // Already listed: the list stays, but it is saved again.
      {false, "nYEOwXq1b8icwvxz input\n", "nYEOwXq1b8icwvxz input\n"},
  };
  for (const auto& c : cases) {
    AgentRun agent(c.before);
    if (!c.before.empty()) std::filesystem::remove(agent.cars_path());
    agent.run({message(from_server::Paired{"nYEOwXq1b8icwvxz"})}, c.with_input);
    EXPECT_EQ(agent.cars(), c.after) << c.before << " with_input=" << c.with_input;
  }
}

TEST(Agent, LogsTheFirstEightCharactersOfACarId) {
  LogCapture log;
  AgentRun agent;
  agent.run({message(from_server::Paired{"abc"}), message(from_server::Paired{"abcdefghijkl"})});
  EXPECT_TRUE(log.has("car paired car=abc\n"));
  EXPECT_TRUE(log.has("car paired car=abcdefgh\n"));
  EXPECT_FALSE(log.has("abcdefghi"));
}

TEST(Agent, RefusesCarIdsThatWouldCorruptTheList) {
  LogCapture log;
  AgentRun agent("victim\n");
  std::filesystem::remove(agent.cars_path());
  agent.run({message(from_server::Paired{"evil\nvictim input"}),
             message(from_server::Paired{std::string(257, 'x')}),
             message(from_server::Paired{""})});
  EXPECT_EQ(agent.cars(), "<none>");
  EXPECT_TRUE(log.has(" WARN vantaglide_host::agent: refusing paired car with an unusable id"));
  EXPECT_FALSE(log.has("victim input"));
  EXPECT_FALSE(agent.allow_list->input_allowed("victim"));
}

TEST(CarId, UsableIds) {
  const std::pair<std::string, bool> cases[] = {
      {"nYEOwXq1b8icwvxz", true},
      {"a", true},
      {std::string(256, 'x'), true},
      {"\u00e9t\u00e9-car", true},
      {"", false},
      {std::string(257, 'x'), false},
      {"two words", false},
      {"tab\there", false},
      {"line\nbreak", false},
      {std::string("nul\0x", 5), false},
      {"bell\x07", false},
      {"del\x7f", false},
      {"c1\u0085control", false},  // NEL: a C1 control and white space
      {"c1\u009bcontrol", false},  // CSI
      {"wide\u3000space", false},  // ideographic space
      {"line\u2028separator", false},
      {"bad\xff utf8", false},
  };
  for (const auto& [id, usable] : cases) EXPECT_EQ(is_usable_car_id(id), usable) << id;
}

TEST(Agent, ActsOnTheOtherEvents) {
  AgentRun agent;
  flags::online = false;
  const std::vector<IceServer> ice = {{{"turn:t:3478"}, "u", "p"}};
  agent.run({Connected{}, message(from_server::PairCode{"042917", 300}),
             message(from_server::CarOnline{"c"}), message(from_server::CarOffline{"c"}),
             message(from_server::IceServers{ice}), message(from_server::Pong{})});
  EXPECT_TRUE(flags::online);
  EXPECT_EQ(agent.codes, std::vector<std::string>{"042917"});
  EXPECT_EQ(agent.record.trace, std::vector<std::string>{"close c"});
  EXPECT_EQ(agent.record.ice_servers, std::vector<std::vector<IceServer>>{ice});
  EXPECT_TRUE(agent.commands().empty());

  AgentRun again;
  again.run({Connected{}, Disconnected{}});
  EXPECT_FALSE(flags::online);
}

TEST(Agent, HandlesOneEventToItsEndBeforeTheNext) {
  AgentRun agent("a\nb\n");
  agent.run({message(from_server::Signal{"a", 1}), message(from_server::CarOffline{"a"}),
             message(from_server::Signal{"b", 2})},
            false, {json("reply")});
  const std::vector<std::string> expected = {"signal a", "answered a", "close a", "signal b",
                                             "answered b"};
  EXPECT_EQ(agent.record.trace, expected);
}

TEST(Agent, ClosesAllStreamsOncePerTrayRequest) {
  LogCapture log;
  AgentRun agent;
  flags::close_all_requested = true;
  auto [sender, receiver] = make_queue<SignalEvent>();
  std::optional<EventSender> events(std::move(sender));
  run_to_end([&]() -> asio::awaitable<void> {
    auto tray = [&]() -> asio::awaitable<void> {
      EXPECT_TRUE(co_await eventually([&] { return agent.record.close_all == 1; }));
      EXPECT_FALSE(flags::close_all_requested);
      flags::close_all_requested = true;
      flags::close_all_requested = true;
      EXPECT_TRUE(co_await eventually([&] { return agent.record.close_all == 2; }));
      EXPECT_FALSE(co_await eventually([&] { return agent.record.close_all > 2; }, 20ms));
      events.reset();  // the agent ends with its queue
    };
    asio::co_spawn(co_await asio::this_coro::executor, tray(), asio::detached);
    co_await run_agent(agent.context(), std::move(receiver), {1ms});
  }());
  EXPECT_EQ(agent.record.close_all, 2);
  EXPECT_TRUE(log.has(" INFO vantaglide_host::agent: closing all streams (tray request)\n"));
}

}  // namespace
}  // namespace vantaglide::app
