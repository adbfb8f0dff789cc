#include "app/agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <filesystem>

#include "control/host_command.h"
#include "fakes/fake_tray_shell.h"
#include "shell/tray.h"
#include "support/coroutines.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace vantaglide::app {
using namespace signalling;
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::eventually;
using testing::LogCapture;
using testing::run_to_end;

// Records every call in order; handle_signal answers at once with the given replies, as a
// car's strand would once it has handled the signal.
class FakeSessions final : public streaming::CarSessions {
 public:
  struct Record {
    std::vector<std::string> trace;
    std::vector<std::pair<std::string, CarSignal>> signals;
    std::vector<std::vector<IceServer>> ice_servers;
    int close_all = 0;
    int display_changes = 0;
    bool paused = false;
    std::size_t sessions = 0;  // what session_count answers
    streaming::SessionOutputs outputs;
  };

  FakeSessions(Record& record, std::vector<HostSignal> replies)
      : record_(record), replies_(std::move(replies)) {}

  void set_outputs(streaming::SessionOutputs outputs) override {
    record_.outputs = std::move(outputs);
  }
  void handle_signal(std::string car_id, CarSignal signal) override {
    record_.trace.push_back("signal " + car_id);
    record_.signals.emplace_back(car_id, std::move(signal));
    for (const auto& reply : replies_) record_.outputs.send(car_id, reply);
  }
  void close_car(std::string car_id) override { record_.trace.push_back("close " + car_id); }
  asio::awaitable<void> close_all() override {
    ++record_.close_all;
    co_return;
  }
  asio::awaitable<void> display_changed() override {
    ++record_.display_changes;
    co_return;
  }
  void set_ice_servers(std::vector<IceServer> servers) override {
    record_.ice_servers.push_back(std::move(servers));
  }
  void set_paused(bool paused) override { record_.paused = paused; }
  std::size_t session_count() const override { return record_.sessions; }

 private:
  Record& record_;
  std::vector<HostSignal> replies_;
};

// What the agent's actions were asked to do; `done` of the last one is kept for the test.
struct ActionRecord {
  std::vector<bool> update_checks;  // from_user of each
  int told_check_running = 0;
  int driver_actions = 0;
  std::function<void()> update_done;
  std::function<void(bool)> driver_done;
  std::atomic<bool> driver_present{false};
  std::atomic<int> presence_looks{0};
  std::atomic<bool> newer_driver{false};
};

// One agent over a data folder of its own, with its command queue and status board.
struct AgentRun {
  explicit AgentRun(std::string cars_txt = {}) {
    if (!cars_txt.empty()) testing::write_file(cars_path(), cars_txt);
    allow_list.emplace(std::move(*app::AllowList::load(cars_path())), *settings);
  }

  std::filesystem::path cars_path() const { return data / "cars.txt"; }
  std::string cars() const {
    return std::filesystem::exists(cars_path()) ? testing::read_file(cars_path()) : "<none>";
  }

  AgentContext context(bool with_input = false, std::vector<HostSignal> replies = {}) {
    auto [sender, receiver] = make_queue<Command>();
    sent.emplace(std::move(receiver));
    HostActions actions{
        .check_for_updates =
            [this](bool from_user, std::function<void()> done) {
              actions_record.update_checks.push_back(from_user);
              actions_record.update_done = std::move(done);
            },
        .tell_update_check_running = [this] { ++actions_record.told_check_running; },
        .driver_action =
            [this](std::function<void(bool)> done) {
              ++actions_record.driver_actions;
              actions_record.driver_done = std::move(done);
            },
        .driver_present =
            [this] {
              ++actions_record.presence_looks;
              return actions_record.driver_present.load();
            },
        .newer_driver_published = [this] { return actions_record.newer_driver.load(); },
    };
    return AgentContext{
        .sessions = std::make_unique<FakeSessions>(record, std::move(replies)),
        .signalling = std::move(sender),
        .allow_list = *allow_list,
        .settings = *settings,
        .status = status,
        .reports = commands.first,
        .blocking = pool.get_executor(),
        .show_pair_code = [this](const std::string& code) { codes.push_back(code); },
        .actions = std::move(actions),
        .stopping = [this] { ++stops; },
        .with_input = with_input};
  }

  // Runs the agent over these events; the queue ends after them, and so does the agent.
  void run(std::vector<SignalEvent> events, bool with_input = false,
           std::vector<HostSignal> replies = {}) {
    auto [sender, receiver] = make_queue<SignalEvent>();
    for (auto& e : events) sender.push(std::move(e));
    { auto done = std::move(sender); }
    run_to_end(run_agent(context(with_input, std::move(replies)), std::move(receiver),
                         std::move(commands.second)));
  }

  std::vector<Command> to_server() {
    std::vector<Command> out;
    while (auto c = sent->try_pop()) out.push_back(std::move(*c));
    return out;
  }

  testing::TempFolder data;
  std::unique_ptr<settings::Settings> settings = settings::Settings::load(data.path());
  std::optional<app::SharedAllowList> allow_list;
  control::StatusBoard status;
  std::pair<control::CommandSender, control::CommandReceiver> commands =
      make_queue<control::HostCommand>();
  boost::asio::thread_pool pool{1};
  FakeSessions::Record record;
  ActionRecord actions_record;
  int stops = 0;
  std::vector<std::string> codes;
  std::optional<CommandReceiver> sent;
};

SignalEvent message(ServerToHost m) { return SignalEvent(std::move(m)); }

TEST(Agent, SignalsReachASessionOnlyOnceTheCarIsPaired) {
  LogCapture log;
  AgentRun agent;
  const CarSignal offer = from_car::Offer{"v=0"};
  const std::vector<HostSignal> replies = {to_car::Answer{"v=0 a"}, to_car::Answer{"v=0 b"}};
  agent.run({message(from_server::Signal{"car-1", offer}), message(from_server::Paired{"car-1"}),
             message(from_server::Signal{"car-1", offer})},
            false, replies);

  ASSERT_EQ(agent.record.signals.size(), 1u);
  EXPECT_EQ(agent.record.signals[0], std::pair(std::string("car-1"), offer));
  const std::vector<Command> expected = {HostToServer(to_server::Signal{"car-1", replies[0]}),
                                         HostToServer(to_server::Signal{"car-1", replies[1]})};
  EXPECT_EQ(agent.to_server(), expected);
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
  const std::vector<IceServer> ice = {{{"turn:t:3478"}, "u", "p"}};
  agent.record.sessions = 3;
  agent.run({Connected{}, message(from_server::PairCode{"042917", 300}),
             message(from_server::CarOnline{"c"}), message(from_server::CarOffline{"c"}),
             message(from_server::IceServers{ice}), message(from_server::Pong{})});
  EXPECT_TRUE(agent.status.current().online);
  EXPECT_EQ(agent.status.current().streaming_cars, 3u);  // published after every event
  EXPECT_EQ(agent.codes, std::vector<std::string>{"042917"});
  EXPECT_EQ(agent.record.trace, std::vector<std::string>{"close c"});
  EXPECT_EQ(agent.record.ice_servers, std::vector<std::vector<IceServer>>{ice});
  EXPECT_TRUE(agent.to_server().empty());

  AgentRun again;
  again.run({Connected{}, Disconnected{}});
  EXPECT_FALSE(again.status.current().online);
}

// The agent hands each car's signals and its going offline to the sessions in the order they
// came, and an unlisted car's payload, usable or not, goes nowhere.
TEST(Agent, HandsCarsTheirSignalsInOrder) {
  AgentRun agent("a\nb\n");
  agent.run({message(from_server::Signal{"a", from_car::KeyframeRequest{}}),
             message(from_server::CarOffline{"a"}),
             message(from_server::Signal{"x", from_car::Ignored{"unknown kind"}}),
             message(from_server::Signal{"b", from_car::Offer{"v=0"}})});
  const std::vector<std::string> expected = {"signal a", "close a", "signal b"};
  EXPECT_EQ(agent.record.trace, expected);
}

// From the tray's menu to the effect, through the real agent loop: every item the agent acts
// on, and the display device news the tray's window hears.
TEST(TrayToAgent, EveryItemReachesItsEffectThroughTheAgentLoop) {
  using enum tray::MenuItem;
  LogCapture log;
  AgentRun agent("paired\n");
  agent.actions_record.driver_present = true;
  agent.status.update([](control::HostStatus& s) { s.driver_present = true; });  // start-up
  testing::FakeTrayShell shell;
  testing::FakeMessageBoxes boxes;
  testing::FakeAutostart autostart;
  tray::Tray tray(tray::TrayServices{.boxes = boxes,
                                     .autostart = autostart,
                                     .commands = agent.commands.first,
                                     .status = agent.status,
                                     .website = std::string("https://viewer.example/")},
                  shell);
  ASSERT_TRUE(tray.start(agent.status.current()));
  // Here the agent publishes on the tray's thread; in the program the tray's loop is woken.
  auto shown = agent.status.subscribe([&](const control::HostStatus& s) { tray.show(s); });
  auto [event_sender, events] = make_queue<SignalEvent>();
  auto context = agent.context();
  auto& actions = agent.actions_record;

  run_to_end([&]() -> asio::awaitable<void> {
    auto user = [&]() -> asio::awaitable<void> {
      auto click = [&](tray::MenuItem item) {
        EXPECT_TRUE(shell.click(item));
        return tray.handle_events();
      };
      auto to_server = [&]() -> asio::awaitable<std::vector<Command>> {
        EXPECT_TRUE(co_await eventually([&] { return agent.sent->has_item(); }));
        co_return agent.to_server();
      };

      // Pair: the server is asked for a code.
      click(Pair);
      auto pair = co_await to_server();
      EXPECT_EQ(pair, std::vector<Command>{HostToServer(to_server::PairStart{})});

      // Pause: offers are refused, every stream closes, the menu says so; and back.
      click(Pause);
      EXPECT_TRUE(co_await eventually([&] { return agent.record.close_all == 1; }));
      EXPECT_TRUE(agent.record.paused);
      EXPECT_EQ(shell.line(Status).text, std::string("Paused: cars are disconnected"));
      click(Pause);
      EXPECT_TRUE(co_await eventually([&] { return !agent.status.current().paused; }));
      EXPECT_FALSE(agent.record.paused);
      EXPECT_FALSE(shell.line(Pause).ticked);

      // Reset: paused, closed, and a new connection to the server.
      click(Reset);
      auto reset = co_await to_server();
      EXPECT_TRUE(reset.size() == 1 && std::holds_alternative<Reconnect>(reset[0]));
      EXPECT_EQ(agent.record.close_all, 2);
      EXPECT_TRUE(agent.record.paused);
      EXPECT_TRUE(shell.line(Pause).ticked);
      click(Pause);

      // Extend: saved; the status and the marks follow.
      click(Extend);
      EXPECT_TRUE(co_await eventually([&] { return agent.status.current().extend; }));
      EXPECT_TRUE(agent.settings->extend_mode());
      EXPECT_EQ(testing::read_file(agent.data / "display-mode.txt"), std::string("extend"));
      EXPECT_TRUE(shell.line(Extend).ticked);

      // Touch for all: saved, and a paired car may now send input.
      EXPECT_FALSE(agent.allow_list->input_allowed("paired"));
      click(Touch);
      EXPECT_TRUE(co_await eventually([&] { return agent.status.current().touch_for_all; }));
      EXPECT_EQ(testing::read_file(agent.data / "touch.txt"), std::string("on"));
      EXPECT_TRUE(agent.allow_list->input_allowed("paired"));

      // Check for updates: one check at a time; a second click while it runs is told so.
      click(Updates);
      EXPECT_TRUE(co_await eventually([&] { return actions.update_checks.size() == 1; }));
      click(Updates);
      EXPECT_TRUE(co_await eventually([&] { return actions.told_check_running == 1; }));
      actions.update_done();  // in the program, from the check's own thread
      click(Updates);
      EXPECT_TRUE(co_await eventually([&] { return actions.update_checks.size() == 2; }));
      EXPECT_EQ(actions.update_checks, (std::vector<bool>{true, true}));

      // The schedule's look finds a newer driver; the driver item offers the update.
      actions.newer_driver = true;
      agent.commands.first.push(control::LookForDriverUpdate{});
      EXPECT_TRUE(co_await eventually(
          [&] { return shell.line(Driver).text == std::string("Update display driver…"); }));

      // The driver item: one action at a time; an installation shows at once.
      click(Driver);
      click(Driver);
      EXPECT_TRUE(co_await eventually([&] { return actions.driver_actions == 1; }));
      EXPECT_FALSE(co_await eventually([&] { return actions.driver_actions > 1; }, 20ms));
      const int looks = actions.presence_looks;
      actions.driver_done(true);
      EXPECT_TRUE(co_await eventually([&] {
        return shell.line(Driver).text == std::string("Check for display driver update…");
      }));
      EXPECT_EQ(actions.presence_looks, looks + 1);

      // The driver is removed: the window hears of it and the agent looks again.
      actions.driver_present = false;
      shell.display_devices_change();
      tray.handle_events();
      EXPECT_TRUE(co_await eventually([&] { return !shell.line(Extend).enabled; }));
      EXPECT_EQ(shell.line(Driver).text, std::string("Install display driver (needs admin)…"));

      // A monitor moved: the streams are told, so they follow theirs.
      shell.display_change();
      tray.handle_events();
      EXPECT_TRUE(co_await eventually([&] { return agent.record.display_changes == 1; }));

      // Quit: the icon goes, every stream closes and the agent loop ends.
      EXPECT_FALSE(click(Quit));
    };
    asio::co_spawn(co_await asio::this_coro::executor, user(), asio::detached);
    co_await run_agent(std::move(context), std::move(events), std::move(agent.commands.second));
  }());
  EXPECT_FALSE(shell.icon_shown);
  EXPECT_EQ(agent.record.close_all, 3);  // Pause, Reset, Quit
  EXPECT_TRUE(agent.record.paused);      // nothing is answered on the way out
  EXPECT_EQ(agent.stops, 1);             // the watchdog is armed
  EXPECT_TRUE(log.has(" INFO vantaglide_host::agent: closing all streams (tray request)\n"));
  EXPECT_TRUE(log.has(" INFO vantaglide_host::agent: stopping: closing every stream\n"));
}

// What the schedules and background work report: a silent check never tells the user that
// one runs, a pending update and the driver a preparation saw are published.
TEST(Agent, ReportsOfBackgroundWorkChangeTheStatus) {
  AgentRun agent;
  auto& reports = agent.commands.first;
  reports.push(control::CheckForUpdates{false});
  reports.push(control::CheckForUpdates{false});
  reports.push(control::UpdatePending{"1.5.0"});
  reports.push(control::DriverSeen{true});
  reports.push(control::Pair{});
  auto [event_sender, events] = make_queue<SignalEvent>();
  run_to_end([&]() -> asio::awaitable<void> {
    auto stop = [&]() -> asio::awaitable<void> {
      EXPECT_TRUE(co_await eventually([&] { return agent.sent->has_item(); }));
      // A car's strand says its session began: the count is published with no event.
      agent.record.sessions = 2;
      agent.record.outputs.sessions_changed();
      EXPECT_TRUE(co_await eventually([&] { return agent.status.current().streaming_cars == 2; }));
      agent.commands.first.push(control::Quit{});
    };
    auto context = agent.context();
    asio::co_spawn(co_await asio::this_coro::executor, stop(), asio::detached);
    co_await run_agent(std::move(context), std::move(events), std::move(agent.commands.second));
  }());
  EXPECT_EQ(agent.actions_record.update_checks, std::vector<bool>{false});
  EXPECT_EQ(agent.actions_record.told_check_running, 0);
  const auto status = agent.status.current();
  EXPECT_EQ(status.pending_update, std::optional<std::string>("1.5.0"));
  EXPECT_TRUE(status.driver_present);
}

}  // namespace
}  // namespace vantaglide::app
