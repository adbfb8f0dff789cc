#include "shell/tray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "fakes/fake_tray_shell.h"
#include "shell/tray_icon.h"
#include "support/log_capture.h"
#include "support/source_tree.h"
#include "support/temp_folder.h"

namespace vantaglide::tray {
namespace {

using namespace std::chrono_literals;
using testing::Box;

TEST(TrayMenu, StatusFollowsTheFlagsInOrder) {
  struct Case {
    bool paused, online;
    std::uint32_t cars;
    std::string_view text;
  };
  const Case cases[] = {
      {false, false, 0, "Offline: reconnecting to the server…"},
      {false, false, 2, "Offline: reconnecting to the server…"},
      {false, true, 0, "Online: ready for your car"},
      {false, true, 1, "Streaming to 1 car"},
      {false, true, 2, "Streaming to 2 cars"},
      {false, true, 11, "Streaming to 11 cars"},
      {true, true, 2, "Paused: cars are disconnected"},  // paused wins over everything
      {true, false, 0, "Paused: cars are disconnected"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_text(c.paused, c.online, c.cars), c.text) << c.paused << c.online << c.cars;
  }
}

TEST(TrayMenu, DriverAndExtendItemsFollowTheDriver) {
  EXPECT_EQ(driver_item_text(false, false), "Install display driver (needs admin)…");
  EXPECT_EQ(driver_item_text(false, true), "Install display driver (needs admin)…");
  EXPECT_EQ(driver_item_text(true, false), "Check for display driver update…");
  EXPECT_EQ(driver_item_text(true, true), "Update display driver…");

  const std::string_view with = "Extend: car is a second screen";
  const std::string_view without = "Extend: car is a second screen (needs the display driver)";
  // Extend is ticked only when chosen and available; Duplicate whenever Extend is not.
  EXPECT_EQ(mode_marks(true, true), (ModeMarks{false, true, true, with}));
  EXPECT_EQ(mode_marks(false, true), (ModeMarks{true, false, true, with}));
  EXPECT_EQ(mode_marks(true, false), (ModeMarks{true, false, false, without}));
  EXPECT_EQ(mode_marks(false, false), (ModeMarks{true, false, false, without}));
}

TEST(TrayIcon, DrawnIconIsABlueRoundedSquareWithAWhiteMonitor) {
  const auto icon = drawn_icon();
  auto pixel = [&](int x, int y) {
    const auto* p = &icon[(y * kIconSize + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  const std::array<int, 4> clear{0, 0, 0, 0}, blue{42, 109, 244, 255}, white{255, 255, 255, 255};
  struct Case {
    int x, y;
    std::array<int, 4> colour;
  };
  const Case cases[] = {
      {0, 0, clear},   {31, 31, clear}, {4, 0, clear},   {0, 4, clear},   {1, 1, clear},
      {5, 0, blue},    {0, 5, blue},    {1, 2, blue},    {2, 2, blue},    {31, 5, blue},
      {16, 16, blue},  {6, 8, white},   {25, 9, white},  {25, 20, white}, {6, 10, white},
      {25, 18, white}, {8, 10, blue},   {15, 21, white}, {16, 22, white}, {14, 21, blue},
      {12, 23, white}, {19, 24, white}, {20, 24, blue},  {12, 25, blue},
  };
  for (const auto& c : cases) EXPECT_EQ(pixel(c.x, c.y), c.colour) << c.x << "," << c.y;
  // Mirror-symmetric left to right, like the corners and the monitor.
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) ASSERT_EQ(pixel(x, y), pixel(31 - x, y)) << x << "," << y;
  }
}

// Resampled, the drawing keeps its colours: at 16 pixels (every pixel two by two of the
// drawing) the monitor's 2-pixel lines become 1-pixel white lines, and at every size the
// pixels above the monitor are the drawing's blue, those on a corner's edge the same blue, only
// partly transparent (averaged without their alpha's weight they would darken).
TEST(TrayIcon, ScaledIconsKeepTheDrawingsColours) {
  const auto drawing = drawn_icon();
  EXPECT_EQ(scaled_icon(drawing, 32).rgba,
            std::vector<std::uint8_t>(drawing.begin(), drawing.end()));
  for (const int size : kIconFileSizes) {
    const auto image = scaled_icon(drawing, size);
    ASSERT_EQ(image.rgba.size(), static_cast<std::size_t>(size * size * 4));
    auto pixel = [&](int x, int y) {
      const auto* p = &image.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(0, 0)[3], 0) << size;  // the corner stays clear
    // The middle of the screen (drawing pixel 16, 14) is blue at every size.
    EXPECT_EQ(pixel(16 * size / 32, 14 * size / 32), (std::array<int, 4>{42, 109, 244, 255}))
        << size;
    int edge_pixels = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const auto p = pixel(x, y);
        // Above the monitor's top line (drawing rows 0 to 7) there is only blue and clear.
        if ((y + 1) * 32 > 8 * size || p[3] == 0) continue;
        EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{42, 109, 244}))
            << size << ": " << x << "," << y;
        edge_pixels += p[3] < 255;
      }
    }
    // Resampled, the corners are smoothed, not cut; the drawing itself has no partial pixel.
    EXPECT_EQ(edge_pixels > 0, size != 32) << size;
  }
  const auto small = scaled_icon(drawing, 16);
  for (const auto& [x, y] : {std::pair{3, 4}, {12, 4}, {3, 9}, {12, 9}, {5, 4}, {3, 7}}) {
    const auto* p = &small.rgba[(y * 16 + x) * 4];
    EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}),
              (std::array<int, 4>{255, 255, 255, 255}))
        << x << "," << y;
  }
}

// The program's own icon is the drawn one at every size, written as an icon file. After a
// change to the drawing the test leaves the new file in its working folder, to be copied over
// the old one.
TEST(TrayIcon, TheProgramsIconFileIsTheDrawnIconAtEverySize) {
  std::vector<IconImage> images;
  std::size_t expected_size = 6;
  for (const int size : kIconFileSizes) {
    images.push_back(scaled_icon(drawn_icon(), size));
    expected_size += 16 + 40 + size * size * 4 + (size + 31) / 32 * 4 * size;
  }
  const auto made = icon_file(images);
  ASSERT_EQ(made.size(), expected_size);
  EXPECT_EQ(made[4], 5);  // five images; the first one's directory entry says 16 by 16
  EXPECT_EQ(made[6], 16);
  EXPECT_EQ(made[7], 16);
  const auto stored_path = testing::source_dir() + "/src/shell/vantaglide.ico";
  std::ifstream in(stored_path, std::ios::binary);
  const std::vector<std::uint8_t> stored{std::istreambuf_iterator<char>(in), {}};
  if (stored != made) {
    std::ofstream("vantaglide.ico", std::ios::binary)
        .write(reinterpret_cast<const char*>(made.data()),
               static_cast<std::streamsize>(made.size()));
    FAIL() << stored_path << " is not the drawn icon; the new one is "
           << std::filesystem::absolute("vantaglide.ico");
  }
}

// A tray over fakes, with a status board and a command queue of the test's own.
class TrayTest : public ::testing::Test {
 protected:
  TrayServices services() {
    return TrayServices{.boxes = boxes_,
                        .autostart = autostart_,
                        .commands = queue_.first,
                        .status = status_,
                        .website = "https://viewer.example/"};
  }
  Tray& tray() {
    if (!tray_) tray_.emplace(services(), shell_);
    return *tray_;
  }
  // Starts the tray from the status as it is.
  void start() { ASSERT_TRUE(tray().start(status_.current())); }
  void click(MenuItem item) {
    ASSERT_TRUE(shell_.click(item));
    EXPECT_TRUE(tray().handle_events());
  }
  // The agent publishes a change; the tray's loop shows it.
  void publish(const std::function<void(control::HostStatus&)>& change) {
    status_.update(change);
    tray().show(status_.current());
  }
  std::vector<control::HostCommand> sent() {
    std::vector<control::HostCommand> all;
    while (auto c = queue_.second.try_pop()) all.push_back(std::move(*c));
    return all;
  }
  bool ticked(MenuItem item) { return shell_.line(item).ticked; }

  testing::FakeTrayShell shell_;
  testing::FakeMessageBoxes boxes_;
  testing::FakeAutostart autostart_;
  control::StatusBoard status_;
  std::pair<control::CommandSender, control::CommandReceiver> queue_ =
      make_queue<control::HostCommand>();
  std::optional<Tray> tray_;
};

using Commands = std::vector<control::HostCommand>;

TEST_F(TrayTest, MenuAtCreation) {
  status_.update([](control::HostStatus& s) {
    s.touch_for_all = true;
    s.driver_present = true;
    s.extend = true;
  });
  autostart_.reg_succeeds = true;
  start();

  using enum MenuItem;
  using enum ItemKind;
  const MenuLine sep;
  const std::vector<MenuLine> expected = {
      {Plain, Status, "Offline: reconnecting to the server…", false, false},
      sep,
      {Plain, Pair, "Pair a car…", true, false},
      {Check, Pause, "Pause streaming (disconnect cars)", true, false},
      {Plain, Reset, "Reset connection (stays paused)", true, false},
      sep,
      {Check, Duplicate, "Duplicate: car shows your main screen", true, true},
      {Check, Extend, "Extend: car is a second screen", true, false},
      {Plain, Driver, "Check for display driver update…", true, false},
      sep,
      {Check, Touch, "Allow touch from the car (controls this PC)", true, true},
      sep,
      {Plain, Website, "Open VantaGlide website", true, false},
      {Plain, Updates, "Check for updates", true, false},
      {Check, Autostart, "Start with Windows", true, true},
      sep,
      {Plain, Quit, "Quit VantaGlide", true, false},
  };
  EXPECT_EQ(shell_.created_menu, expected);
  EXPECT_EQ(shell_.tooltips.front(), "VantaGlide");
  EXPECT_EQ(shell_.tooltips.back(), "VantaGlide: Offline: reconnecting to the server…");
  EXPECT_EQ(
      autostart_.runs,
      (std::vector<std::vector<std::string>>{{"query", std::string(kRunKey), "/v", "VantaGlide"}}));
  // Then the marks follow the saved mode, since the driver is there.
  EXPECT_FALSE(ticked(Duplicate));
  EXPECT_TRUE(ticked(Extend));
}

TEST_F(TrayTest, WithoutTheDriverOrRegExtendAndAutostartAreOff) {
  status_.update([](control::HostStatus& s) { s.extend = true; });  // saved, not available
  autostart_.reg_succeeds = false;
  start();
  EXPECT_FALSE(shell_.line(MenuItem::Autostart).ticked);
  EXPECT_EQ(shell_.line(MenuItem::Driver).text, "Install display driver (needs admin)…");
  const auto& extend = shell_.line(MenuItem::Extend);
  EXPECT_EQ(extend.text, "Extend: car is a second screen (needs the display driver)");
  EXPECT_FALSE(extend.enabled);
  EXPECT_FALSE(extend.ticked);
  EXPECT_TRUE(ticked(MenuItem::Duplicate));
  EXPECT_FALSE(shell_.click(MenuItem::Extend));
}

// At logon the agent may start before the taskbar: the tray keeps its menu up to date without
// the icon, tries again on a doubling timer, and adds it when the taskbar announces itself, as
// it does again whenever Explorer restarts.
TEST_F(TrayTest, AnIconRefusedAtStartIsAddedAgainLaterWithItsMenuUpToDate) {
  testing::LogCapture log;
  shell_.can_create = false;
  EXPECT_FALSE(tray().start(status_.current()));
  std::vector<std::chrono::milliseconds> retries;
  for (int i = 0; i < 9; ++i) {
    retries.push_back(tray().icon_retry_in().value());
    tray().retry_icon();
  }
  EXPECT_EQ(retries,
            (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
  EXPECT_EQ(shell_.adds, 10);
  EXPECT_EQ(log.count("could not create the tray icon"), 1u) << log.text();  // not every try
  publish([](control::HostStatus& s) { s.online = true; });

  shell_.announce_taskbar();
  EXPECT_TRUE(tray().handle_events());
  EXPECT_TRUE(shell_.icon_shown);
  EXPECT_EQ(tray().icon_retry_in(), std::nullopt);
  EXPECT_TRUE(
      log.has(" INFO vantaglide_host::tray: the tray icon is in the notification area now"));
  EXPECT_EQ(shell_.line(MenuItem::Status).text, "Online: ready for your car");
  EXPECT_EQ(shell_.tooltips.back(), "VantaGlide: Online: ready for your car");

  // Explorer restarts: its new taskbar is empty; a refusal starts the timer from the beginning.
  shell_.announce_taskbar(false);
  EXPECT_TRUE(tray().handle_events());
  EXPECT_EQ(tray().icon_retry_in(), 1s);
  shell_.can_create = true;
  tray().retry_icon();
  EXPECT_TRUE(shell_.icon_shown);
  EXPECT_EQ(tray().icon_retry_in(), std::nullopt);
  tray().retry_icon();  // nothing to do: no second add
  EXPECT_EQ(shell_.adds, 13);
}

// A second launch, or the first start after an installation, shows the status in a balloon; one
// that comes while the icon is missing waits for it.
TEST_F(TrayTest, TheRunningBalloonShowsTheStatusOnceTheIconIsThere) {
  start();
  publish([](control::HostStatus& s) { s.online = true; });
  shell_.request_status();
  EXPECT_TRUE(tray().handle_events());
  using Balloons = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(shell_.balloons,
            (Balloons{{"VantaGlide is already running…", "Online: ready for your car"}}));
  EXPECT_TRUE(tray().handle_events());
  EXPECT_EQ(shell_.balloons.size(), 1u);  // each request once

  shell_.announce_taskbar(false);
  shell_.request_status();
  EXPECT_TRUE(tray().handle_events());  // the fake refuses a balloon without an icon
  publish([](control::HostStatus& s) { s.streaming_cars = 2; });
  shell_.announce_taskbar();
  EXPECT_TRUE(tray().handle_events());
  EXPECT_EQ(shell_.balloons,
            (Balloons{{"VantaGlide is already running…", "Online: ready for your car"},
                      {"VantaGlide is already running…", "Streaming to 2 cars"}}));

  for (bool icon_at_start : {true, false}) {
    testing::FakeTrayShell shell;
    shell.can_create = icon_at_start;
    auto greeting = services();
    greeting.greet = true;
    Tray greeter(greeting, shell);
    EXPECT_EQ(greeter.start(status_.current()), icon_at_start);
    shell.can_create = true;
    greeter.retry_icon();
    EXPECT_EQ(shell.balloons,
              (Balloons{{"VantaGlide is already running…", "Streaming to 2 cars"}}));
  }
}

// The balloon at the first start of each version: once after an installation or an upgrade,
// and every time when the note cannot be kept.
TEST(FirstStart, OncePerVersionAndDataFolder) {
  testing::TempFolder folder;
  EXPECT_TRUE(first_start_of_version(folder.path(), "1.4.0"));
  EXPECT_FALSE(first_start_of_version(folder.path(), "1.4.0"));
  EXPECT_TRUE(first_start_of_version(folder.path(), "1.5.0"));
  EXPECT_FALSE(first_start_of_version(folder.path(), "1.5.0"));
  const auto missing = folder / "not-made";
  EXPECT_TRUE(first_start_of_version(missing, "1.5.0"));
  EXPECT_TRUE(first_start_of_version(missing, "1.5.0"));
}

TEST_F(TrayTest, StatusIsRewrittenOnlyWhenItsTextChanges) {
  start();
  EXPECT_EQ(shell_.line(MenuItem::Status).text, "Offline: reconnecting to the server…");
  EXPECT_EQ(shell_.text_sets[MenuItem::Status], 1);
  publish([](control::HostStatus& s) { s.driver_update_available = true; });
  EXPECT_EQ(shell_.tooltips.size(), 2u);
  EXPECT_EQ(shell_.text_sets[MenuItem::Status], 1);

  publish([](control::HostStatus& s) {
    s.online = true;
    s.streaming_cars = 2;
  });
  EXPECT_EQ(shell_.tooltips.back(), "VantaGlide: Streaming to 2 cars");
  EXPECT_EQ(shell_.line(MenuItem::Status).text, "Streaming to 2 cars");
  EXPECT_EQ(shell_.text_sets[MenuItem::Status], 2);
}

// Each item the agent acts on becomes one command, in the order of the clicks.
TEST_F(TrayTest, ItemsBecomeCommandsForTheAgent) {
  status_.update([](control::HostStatus& s) { s.driver_present = true; });
  start();
  struct Case {
    MenuItem item;
    Commands commands;
  };
  const Case cases[] = {
      {MenuItem::Pair, {control::Pair{}}},
      {MenuItem::Pause, {control::SetPaused{true}}},
      {MenuItem::Pause, {control::SetPaused{false}}},
      {MenuItem::Reset, {control::SetPaused{true}, control::Reconnect{}}},
      {MenuItem::Extend, {control::SetDisplayMode{true}}},
      {MenuItem::Duplicate, {control::SetDisplayMode{false}}},
      {MenuItem::Touch, {control::SetTouchForAll{true}}},
      {MenuItem::Touch, {control::SetTouchForAll{false}}},
      {MenuItem::Driver, {control::DriverAction{}}},
      {MenuItem::Updates, {control::CheckForUpdates{true}}},
      {MenuItem::Website, {}},
      {MenuItem::Autostart, {}},
  };
  for (const auto& c : cases) {
    click(c.item);
    EXPECT_EQ(sent(), c.commands) << static_cast<int>(c.item);
  }
  EXPECT_EQ(shell_.opened, std::vector<std::string>{"https://viewer.example/"});

  ASSERT_TRUE(shell_.click(MenuItem::Quit));
  EXPECT_FALSE(tray().handle_events());  // the loop ends
  EXPECT_FALSE(shell_.icon_shown);
  EXPECT_EQ(sent(), Commands{control::Quit{}});
}

// taskkill without /F asks the tray's window to close: the agent stops as on Quit.
TEST_F(TrayTest, AWindowAskedToCloseQuits) {
  start();
  shell_.close_requested = true;
  EXPECT_FALSE(tray().handle_events());
  EXPECT_FALSE(shell_.icon_shown);
  EXPECT_EQ(sent(), Commands{control::Quit{}});
}

TEST_F(TrayTest, PauseTicksFollowTheStatusAndResetTicksAtOnce) {
  start();
  click(MenuItem::Reset);
  EXPECT_TRUE(ticked(MenuItem::Pause));  // before the agent has said anything
  publish([](control::HostStatus& s) { s.paused = true; });
  EXPECT_TRUE(ticked(MenuItem::Pause));
  EXPECT_EQ(shell_.tooltips.back(), "VantaGlide: Paused: cars are disconnected");
  // It stays paused until the user unticks Pause.
  click(MenuItem::Pause);
  EXPECT_EQ(sent().back(), control::HostCommand(control::SetPaused{false}));
  publish([](control::HostStatus& s) { s.paused = false; });
  EXPECT_FALSE(ticked(MenuItem::Pause));

  // Touch for all changed elsewhere (the stored setting) shows too.
  publish([](control::HostStatus& s) { s.touch_for_all = true; });
  EXPECT_TRUE(ticked(MenuItem::Touch));
}

TEST_F(TrayTest, ScreenModeMarksMoveAtOnceAndABoxExplainsWhileACarStreams) {
  status_.update([](control::HostStatus& s) { s.driver_present = true; });
  start();
  click(MenuItem::Extend);
  EXPECT_TRUE(ticked(MenuItem::Extend));
  EXPECT_FALSE(ticked(MenuItem::Duplicate));
  EXPECT_TRUE(boxes_.shown.empty());  // no car streams
  publish([](control::HostStatus& s) { s.extend = true; });

  // A click on the ticked item unticks it in the shell; the tray puts the mark back.
  click(MenuItem::Extend);
  EXPECT_TRUE(ticked(MenuItem::Extend));

  publish([](control::HostStatus& s) { s.streaming_cars = 1; });
  click(MenuItem::Duplicate);
  EXPECT_TRUE(ticked(MenuItem::Duplicate));
  EXPECT_FALSE(ticked(MenuItem::Extend));
  const std::vector<Box> box = {
      {"VantaGlide", "The new screen mode applies the next time a car connects."}};
  EXPECT_EQ(boxes_.shown, box);
}

TEST_F(TrayTest, TheDriverItemAndExtendFollowTheDriverInTheStatus) {
  status_.update([](control::HostStatus& s) { s.extend = true; });
  start();
  EXPECT_FALSE(shell_.line(MenuItem::Extend).enabled);

  shell_.display_devices_change();  // the window heard of a display driver's interface
  EXPECT_TRUE(tray().handle_events());
  EXPECT_EQ(sent(), Commands{control::DisplayDevicesChanged{}});
  shell_.display_change();  // and of a monitor that moved: the streams follow theirs
  EXPECT_TRUE(tray().handle_events());
  EXPECT_EQ(sent(), Commands{control::DisplayChanged{}});

  publish([](control::HostStatus& s) { s.driver_present = true; });  // the agent looked
  EXPECT_TRUE(shell_.line(MenuItem::Extend).enabled);
  EXPECT_TRUE(ticked(MenuItem::Extend));  // the saved mode shows once it is possible
  EXPECT_EQ(shell_.line(MenuItem::Driver).text, "Check for display driver update…");

  publish([](control::HostStatus& s) { s.driver_update_available = true; });
  EXPECT_EQ(shell_.line(MenuItem::Driver).text, "Update display driver…");

  publish([](control::HostStatus& s) { s.driver_present = false; });  // uninstalled
  EXPECT_FALSE(shell_.line(MenuItem::Extend).enabled);
  EXPECT_TRUE(ticked(MenuItem::Duplicate));
  EXPECT_EQ(shell_.line(MenuItem::Driver).text, "Install display driver (needs admin)…");
}

TEST_F(TrayTest, AutostartTickStaysWhenRegFails) {
  autostart_.reg_succeeds = false;
  start();
  click(MenuItem::Autostart);
  EXPECT_TRUE(ticked(MenuItem::Autostart));
  EXPECT_EQ(autostart_.runs.back()[0], "add");
}

// The loop on a thread of its own sleeps in the shell's wait: a status change from the agent's
// thread or a click wakes it, Quit ends it.
TEST_F(TrayTest, TheLoopWaitsForClicksAndStatusChangesAndEndsWithQuit) {
  std::jthread loop([this](std::stop_token stop) { run_tray_loop(services(), shell_, stop); });
  status_.update([](control::HostStatus& s) {
    s.online = true;
    s.streaming_cars = 1;
  });
  auto next_command = [this] {
    for (int i = 0; i < 10000; ++i) {
      if (auto c = queue_.second.try_pop()) return *c;
      std::this_thread::sleep_for(1ms);
    }
    return control::HostCommand(control::Reconnect{});  // nothing came
  };
  // Once the loop waits, the icon and its menu exist.
  while (shell_.wait_count() == 0) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(shell_.click(MenuItem::Pair));
  EXPECT_EQ(next_command(), control::HostCommand(control::Pair{}));
  ASSERT_TRUE(shell_.click(MenuItem::Quit));
  loop.join();
  EXPECT_EQ(next_command(), control::HostCommand(control::Quit{}));
  EXPECT_FALSE(shell_.icon_shown);
  EXPECT_EQ(shell_.tooltips.back(), "VantaGlide: Streaming to 1 car");
  EXPECT_LE(shell_.waits, 6) << "the loop ran without waiting";
}

// Windows may end the process once the window procedure returns from WM_ENDSESSION: the tray
// tells the agent to quit and holds there until the agent has stopped, or for the stop's limit
// when it never does.
TEST_F(TrayTest, TheEndOfTheSessionHoldsUntilTheAgentHasStopped) {
  for (bool agent_stops : {true, false}) {
    testing::LogCapture log;
    testing::FakeTrayShell shell;
    control::StatusBoard status;
    auto [commands, received] = make_queue<control::HostCommand>();
    TrayServices services{.boxes = boxes_,
                          .autostart = autostart_,
                          .commands = commands,
                          .status = status,
                          .website = "https://viewer.example/"};
    std::jthread loop(
        [&](std::stop_token stop) { run_tray_loop(std::move(services), shell, stop, 1500ms); });
    while (shell.wait_count() == 0) std::this_thread::sleep_for(1ms);

    std::atomic<bool> held = true;
    std::thread windows([&] {
      EXPECT_TRUE(shell.end_session());
      held = false;
    });
    for (int i = 0; i < 2000 && !received.has_item(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(received.try_pop(), control::HostCommand(control::Quit{}));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(held) << "returned before the agent stopped";
    EXPECT_TRUE(shell.icon_shown);
    if (agent_stops) status.update([](control::HostStatus& s) { s.stopped = true; });
    windows.join();
    EXPECT_FALSE(shell.icon_shown);
    EXPECT_EQ(
        log.has("WARN vantaglide_host::tray: the agent did not stop before the session's end"),
        !agent_stops);
    loop.request_stop();
  }
}

// The loop's own timer brings a refused icon back, and the taskbar's announcement does so at
// once, in whichever wait the loop is.
TEST_F(TrayTest, TheLoopAddsARefusedIconOnItsTimerOrWhenTheTaskbarComes) {
  shell_.adds_to_fail = 3;  // at creation and the first two tries
  shell_.timeouts = 3;
  std::jthread loop([this](std::stop_token stop) { run_tray_loop(services(), shell_, stop); });
  while (!shell_.icon_is_shown()) std::this_thread::sleep_for(1ms);
  const int timed = shell_.wait_count_timed();

  shell_.announce_taskbar(false);  // Explorer restarts and refuses at first
  while (shell_.wait_count_timed() == timed) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(shell_.icon_is_shown());
  shell_.announce_taskbar();
  while (!shell_.icon_is_shown()) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(shell_.click(MenuItem::Quit));
  loop.join();
  // A wake-up (the status, published at any time) ends a wait early without a try, and the
  // same wait follows; only a wait that ran out doubles the next.
  auto waits = shell_.timed_waits;
  waits.erase(std::unique(waits.begin(), waits.end()), waits.end());
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 1s}));
  EXPECT_EQ(shell_.adds, 6);
}

// A stop ends the loop, also while it waits to try a refused icon again; without a window
// there is no tray.
TEST_F(TrayTest, AStopRequestEndsTheLoopAndWithoutAWindowThereIsNoTray) {
  std::jthread loop([this](std::stop_token stop) { run_tray_loop(services(), shell_, stop); });
  loop.request_stop();
  loop.join();  // ends without a click

  TrayShellFactory no_shell = [] { return std::unique_ptr<TrayShell>(); };
  testing::LogCapture log;
  start_tray_thread(services(), no_shell).join();
  EXPECT_TRUE(log.has(" WARN vantaglide_host::tray: could not create the tray icon"));

  testing::FakeTrayShell refusing;
  refusing.can_create = false;
  std::jthread waiting([&](std::stop_token stop) { run_tray_loop(services(), refusing, stop); });
  while (refusing.wait_count_timed() == 0) std::this_thread::sleep_for(1ms);
  waiting.request_stop();
  waiting.join();
}

}  // namespace
}  // namespace vantaglide::tray
