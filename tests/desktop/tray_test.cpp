#include "desktop/tray.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "desktop/settings.h"
#include "desktop/tray_icon.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_driver_api.h"
#include "fakes/fake_tray_shell.h"
#include "support/log_capture.h"
#include "support/source_tree.h"
#include "support/temp_folder.h"
#include "util/process_flags.h"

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

// The program's own icon is the drawn one written as an icon file. After a change to the
// drawing the test leaves the new file in its working folder, to be copied over the old one.
TEST(TrayIcon, TheProgramsIconFileIsTheDrawnIcon) {
  const auto made = icon_file(drawn_icon());
  ASSERT_EQ(made.size(), 22u + 40 + 32 * 32 * 4 + 32 * 4);
  const auto stored_path = testing::source_dir() + "/src/desktop/vantaglide.ico";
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

// A tray over fakes, with the process-wide flags at their start values and the settings in a
// folder of the test's own.
class TrayTest : public ::testing::Test {
 protected:
  TrayTest() {
    for (auto* flag :
         {&flags::online, &flags::paused, &flags::close_all_requested, &flags::reconnect_requested,
          &flags::extend_mode, &flags::touch_allowed, &flags::driver_present,
          &flags::driver_update_available, &flags::driver_action_running}) {
      *flag = false;
    }
    flags::streaming_cars = 0;
    settings::load_settings(data_.path());
  }

  Tray& tray() {
    if (!tray_) {
      auto [sender, receiver] = make_queue<signalling::HostToServer>();
      commands_.emplace(std::move(receiver));
      tray_.emplace(TrayServices{
                        .boxes = boxes_,
                        .driver = driver_,
                        .autostart = autostart_,
                        .clock = clock_,
                        .commands = std::move(sender),
                        .website = "https://viewer.example/",
                        .start_driver_action = [this] { ++driver_actions_; },
                        .start_update_check = [this] { ++update_checks_; },
                        .end_process = [this] { ++ends_; },
                    },
                    shell_);
    }
    return *tray_;
  }
  // Starts the tray and runs its first pass.
  void start() {
    ASSERT_TRUE(tray().start());
    tray().poll();
  }
  void click(MenuItem item) {
    ASSERT_TRUE(shell_.click(item));
    tray().poll();
  }
  std::vector<signalling::HostToServer> sent() {
    std::vector<signalling::HostToServer> all;
    while (auto c = commands_->try_pop()) all.push_back(std::move(*c));
    return all;
  }
  bool ticked(MenuItem item) { return shell_.line(item).ticked; }

  testing::TempFolder data_;
  testing::FakeTrayShell shell_;
  testing::FakeMessageBoxes boxes_;
  testing::FakeDriverApi driver_;
  testing::FakeAutostart autostart_;
  testing::FakeClock clock_;
  std::optional<signalling::CommandReceiver> commands_;
  std::optional<Tray> tray_;
  int driver_actions_ = 0, update_checks_ = 0, ends_ = 0;
};

TEST_F(TrayTest, MenuAtCreation) {
  flags::touch_allowed = true;
  flags::driver_present = true;
  flags::extend_mode = true;
  autostart_.reg_succeeds = true;
  ASSERT_TRUE(tray().start());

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
  EXPECT_EQ(shell_.tooltips, std::vector<std::string>{"VantaGlide"});
  EXPECT_EQ(
      autostart_.runs,
      (std::vector<std::vector<std::string>>{{"query", std::string(kRunKey), "/v", "VantaGlide"}}));
  // Then the marks follow the saved mode, since the driver is there.
  EXPECT_FALSE(ticked(Duplicate));
  EXPECT_TRUE(ticked(Extend));
}

TEST_F(TrayTest, WithoutTheDriverOrRegExtendAndAutostartAreOff) {
  flags::extend_mode = true;  // saved, but not available
  autostart_.reg_succeeds = false;
  ASSERT_TRUE(tray().start());
  EXPECT_FALSE(shell_.line(MenuItem::Autostart).ticked);
  EXPECT_EQ(shell_.line(MenuItem::Driver).text, "Install display driver (needs admin)…");
  const auto& extend = shell_.line(MenuItem::Extend);
  EXPECT_EQ(extend.text, "Extend: car is a second screen (needs the display driver)");
  EXPECT_FALSE(extend.enabled);
  EXPECT_FALSE(extend.ticked);
  EXPECT_TRUE(ticked(MenuItem::Duplicate));
  EXPECT_FALSE(shell_.click(MenuItem::Extend));
}

TEST_F(TrayTest, AnIconThatCannotBeCreatedMeansNoTray) {
  testing::LogCapture log;
  shell_.can_create = false;
  EXPECT_FALSE(tray().start());
  EXPECT_TRUE(log.has(" WARN vantaglide_host::tray: could not create the tray icon")) << log.text();
}

TEST_F(TrayTest, StatusIsShownOnTheFirstPassAndRewrittenOnlyWhenItChanges) {
  start();
  EXPECT_EQ(shell_.tooltips.back(), "VantaGlide: Offline: reconnecting to the server…");
  EXPECT_EQ(shell_.line(MenuItem::Status).text, "Offline: reconnecting to the server…");
  tray().poll();
  EXPECT_EQ(shell_.tooltips.size(), 2u);
  EXPECT_EQ(shell_.text_sets[MenuItem::Status], 1);

  flags::online = true;
  flags::streaming_cars = 2;
  tray().poll();
  EXPECT_EQ(shell_.tooltips.back(), "VantaGlide: Streaming to 2 cars");
  EXPECT_EQ(shell_.line(MenuItem::Status).text, "Streaming to 2 cars");
  EXPECT_EQ(shell_.text_sets[MenuItem::Status], 2);
}

TEST_F(TrayTest, PairingSendsTheRequestOnTheCommandQueue) {
  start();
  click(MenuItem::Pair);
  EXPECT_EQ(sent(), std::vector<signalling::HostToServer>{signalling::to_server::PairStart{}});
}

TEST_F(TrayTest, PauseAndUnpause) {
  flags::online = true;
  flags::streaming_cars = 2;
  start();
  click(MenuItem::Pause);
  EXPECT_TRUE(flags::paused);
  EXPECT_TRUE(flags::close_all_requested);
  EXPECT_EQ(shell_.tooltips.back(), "VantaGlide: Paused: cars are disconnected");

  flags::close_all_requested = false;  // the agent loop took the request
  click(MenuItem::Pause);
  EXPECT_FALSE(flags::paused);
  EXPECT_FALSE(flags::close_all_requested);  // unpausing asks for nothing else
  EXPECT_FALSE(flags::reconnect_requested);
  EXPECT_EQ(shell_.tooltips.back(), "VantaGlide: Streaming to 2 cars");
  EXPECT_TRUE(sent().empty());
}

TEST_F(TrayTest, ResetPausesClosesAndReconnects) {
  start();
  click(MenuItem::Reset);
  EXPECT_TRUE(ticked(MenuItem::Pause));
  EXPECT_TRUE(flags::paused);
  EXPECT_TRUE(flags::close_all_requested);
  EXPECT_TRUE(flags::reconnect_requested);
  // It stays paused until the user unticks Pause.
  click(MenuItem::Pause);
  EXPECT_FALSE(flags::paused);
}

TEST_F(TrayTest, ScreenModeIsSavedAndTheMarksFollow) {
  flags::driver_present = true;
  start();
  click(MenuItem::Extend);
  EXPECT_TRUE(flags::extend_mode);
  EXPECT_EQ(testing::read_file(data_ / "display-mode.txt"), "extend");
  EXPECT_TRUE(ticked(MenuItem::Extend));
  EXPECT_FALSE(ticked(MenuItem::Duplicate));
  EXPECT_TRUE(boxes_.shown.empty());  // no car streams

  // A click on the ticked item unticks it in the shell; the tray puts the mark back.
  click(MenuItem::Extend);
  EXPECT_TRUE(ticked(MenuItem::Extend));

  flags::streaming_cars = 1;
  click(MenuItem::Duplicate);
  EXPECT_FALSE(flags::extend_mode);
  EXPECT_EQ(testing::read_file(data_ / "display-mode.txt"), "duplicate");
  EXPECT_TRUE(ticked(MenuItem::Duplicate));
  EXPECT_FALSE(ticked(MenuItem::Extend));
  const std::vector<Box> box = {
      {"VantaGlide", "The new screen mode applies the next time a car connects."}};
  EXPECT_EQ(boxes_.shown, box);
}

TEST_F(TrayTest, TouchPermissionIsSaved) {
  start();
  click(MenuItem::Touch);
  EXPECT_TRUE(flags::touch_allowed);
  EXPECT_EQ(testing::read_file(data_ / "touch.txt"), "on");
  click(MenuItem::Touch);
  EXPECT_FALSE(flags::touch_allowed);
  EXPECT_EQ(testing::read_file(data_ / "touch.txt"), "off");
}

TEST_F(TrayTest, DriverPresenceIsCheckedEveryFiveSecondsAndMovesTheMarks) {
  flags::extend_mode = true;
  driver_.present = true;  // installed after start-up
  start();
  EXPECT_FALSE(shell_.line(MenuItem::Extend).enabled);

  clock_.sleep_for(5s);
  tray().poll();
  EXPECT_EQ(driver_.presence_checks, 0);  // not more than 5 s yet
  clock_.sleep_for(100ms);
  tray().poll();
  EXPECT_EQ(driver_.presence_checks, 1);
  EXPECT_TRUE(flags::driver_present);
  EXPECT_TRUE(shell_.line(MenuItem::Extend).enabled);
  EXPECT_TRUE(ticked(MenuItem::Extend));  // the saved mode shows once it is possible
  EXPECT_EQ(shell_.line(MenuItem::Driver).text, "Check for display driver update…");

  flags::driver_update_available = true;
  tray().poll();
  EXPECT_EQ(shell_.line(MenuItem::Driver).text, "Update display driver…");
  EXPECT_EQ(driver_.presence_checks, 1);

  driver_.present = false;  // uninstalled
  clock_.sleep_for(5100ms);
  tray().poll();
  EXPECT_FALSE(flags::driver_present);
  EXPECT_FALSE(shell_.line(MenuItem::Extend).enabled);
  EXPECT_TRUE(ticked(MenuItem::Duplicate));
  EXPECT_TRUE(flags::extend_mode);  // the saved choice stays
  EXPECT_EQ(shell_.line(MenuItem::Driver).text, "Install display driver (needs admin)…");
}

TEST_F(TrayTest, ActionsOfTheOtherItems) {
  start();
  click(MenuItem::Driver);
  EXPECT_EQ(driver_actions_, 1);
  flags::driver_action_running = true;  // a second click while it runs is ignored
  click(MenuItem::Driver);
  EXPECT_EQ(driver_actions_, 1);

  click(MenuItem::Website);
  EXPECT_EQ(shell_.opened, std::vector<std::string>{"https://viewer.example/"});
  click(MenuItem::Updates);
  EXPECT_EQ(update_checks_, 1);

  autostart_.runs.clear();
  click(MenuItem::Autostart);  // ticked at start, since the query succeeded
  click(MenuItem::Autostart);
  ASSERT_EQ(autostart_.runs.size(), 2u);
  EXPECT_EQ(autostart_.runs[0][0], "delete");
  EXPECT_EQ(autostart_.runs[1][0], "add");

  EXPECT_EQ(ends_, 0);
  click(MenuItem::Quit);
  EXPECT_FALSE(shell_.icon_shown);
  EXPECT_EQ(ends_, 1);
}

TEST_F(TrayTest, AutostartTickStaysWhenRegFails) {
  autostart_.reg_succeeds = false;
  start();
  click(MenuItem::Autostart);
  EXPECT_TRUE(ticked(MenuItem::Autostart));
  EXPECT_EQ(autostart_.runs.back()[0], "add");
}

TEST_F(TrayTest, TheLoopPollsEveryHundredMillisecondsUntilQuit) {
  // Quit never returns; the test's stand-in leaves the endless loop by throwing.
  struct Ended {};
  auto services = [this](bool& ended) {
    auto [sender, receiver] = make_queue<signalling::HostToServer>();
    return TrayServices{.boxes = boxes_,
                        .driver = driver_,
                        .autostart = autostart_,
                        .clock = clock_,
                        .commands = std::move(sender),
                        .website = "",
                        .start_driver_action = [] {},
                        .start_update_check = [] {},
                        .end_process =
                            [&ended] {
                              ended = true;
                              throw Ended{};
                            }};
  };
  bool ended = false;
  clock_.on_sleep = [this] {
    if (clock_.sleeps.size() == 3) shell_.click(MenuItem::Quit);
  };
  EXPECT_THROW(run_tray_loop(services(ended), shell_), Ended);
  EXPECT_EQ(clock_.sleeps, std::vector<std::chrono::milliseconds>(3, 100ms));
  EXPECT_FALSE(shell_.icon_shown);

  // Without an icon the loop ends at once.
  shell_.can_create = false;
  clock_.sleeps.clear();
  run_tray_loop(services(ended), shell_);
  EXPECT_TRUE(clock_.sleeps.empty());
}

}  // namespace
}  // namespace vantaglide::tray
