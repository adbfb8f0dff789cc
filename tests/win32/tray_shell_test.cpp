// The tray's shell and the message boxes against the real Win32 calls: the notification icon
// (Wine's system tray under Xvfb), the popup menu driven by its keyboard, the program's icon
// resource, and MessageBoxW answered from another thread.
#include <gtest/gtest.h>
#include <windows.h>
// clang-format off: needs windows.h first.
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_tray_shell.h"
#include "shell/message_boxes.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "shell/tray_icon.h"
#include "shell/tray_shell.h"
#include "util/wide.h"
#include "util/win32.h"

namespace vantaglide::tray {
namespace {

using namespace std::chrono_literals;

// Polls until `ready` holds or 10 seconds have passed.
bool wait_for(const std::function<bool()>& ready) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms)) {
    if (ready()) return true;
  }
  return ready();
}

HWND tray_window() { return FindWindowW(L"VantaGlideTrayWindow", nullptr); }

// Whether the notification area shows a balloon: Wine's draws it as a visible tooltip window.
bool balloon_shown() {
  for (HWND tip = FindWindowExW(nullptr, nullptr, L"tooltips_class32", nullptr); tip != nullptr;
       tip = FindWindowExW(nullptr, tip, L"tooltips_class32", nullptr)) {
    if (IsWindowVisible(tip)) return true;
  }
  return false;
}

// What Shell_NotifyIconW knows of our icon: a change succeeds only while it is there.
bool icon_in_notification_area(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = 1;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"VantaGlide");
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

struct ShownItem {
  std::string text;  // empty for a separator
  bool separator, enabled, ticked, highlighted;
};

std::vector<ShownItem> shown_items(HMENU menu) {
  std::vector<ShownItem> items;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 255;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    items.push_back({wide::to_utf8_lossy(text), (info.fType & MFT_SEPARATOR) != 0,
                     (info.fState & MFS_DISABLED) == 0, (info.fState & MFS_CHECKED) != 0,
                     (info.fState & MFS_HILITE) != 0});
  }
  return items;
}

// Asks ./run's screenshot taker for a picture of the X screen under this name, for a person to
// look at, and waits until it is taken. Without VANTAGLIDE_ARTEFACTS (a run by hand) there is
// no taker and no picture.
bool take_screenshot(const std::wstring& name) {
  const wchar_t* folder = _wgetenv(L"VANTAGLIDE_ARTEFACTS");
  if (folder == nullptr) return true;
  const std::filesystem::path request = std::filesystem::path(folder) / (name + L".request");
  std::ofstream(request).put('\n');
  return wait_for([&] { return !std::filesystem::exists(request); });
}

const std::vector<MenuLine> kMenu =
    initial_menu({.status = "Offline: reconnecting to the server…",
                  .driver_text = "Install display driver (needs admin)…",
                  .touch_allowed = true,
                  .autostart = false});

TEST(TrayShellWin32, TheIconIsAddedAndRemoved) {
  auto shell = system_tray_shell_factory()();
  ASSERT_NE(shell, nullptr);
  const HWND window = tray_window();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(icon_in_notification_area(window));
  ASSERT_TRUE(shell->create_icon(kMenu, "VantaGlide"));
  EXPECT_TRUE(icon_in_notification_area(window));
  shell->set_tooltip("VantaGlide: Online: ready for your car");
  shell->remove_icon();
  EXPECT_FALSE(icon_in_notification_area(window));
}

// The icon's removal sends to the taskbar and waits for its answer; a stop must not hang on a
// taskbar that does not answer (its thread suspended here, given back after 6 s at the latest):
// the removal gives up waiting after about 2 s, and the icon still goes once the taskbar answers.
TEST(TrayShellWin32, TheIconsRemovalDoesNotWaitLongForATaskbarThatDoesNotAnswer) {
  auto shell = system_tray_shell_factory()();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(shell->create_icon(kMenu, "VantaGlide"));
  const HWND window = tray_window();
  ASSERT_TRUE(icon_in_notification_area(window));
  const HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
  ASSERT_NE(taskbar, nullptr);
  const win32::UniqueHandle taskbar_thread(
      OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetWindowThreadProcessId(taskbar, nullptr)));
  ASSERT_TRUE(taskbar_thread);
  ASSERT_NE(SuspendThread(taskbar_thread.get()), static_cast<DWORD>(-1));
  std::atomic<bool> resumed = false;
  std::jthread giving_back([&](std::stop_token stop) {
    std::mutex mutex;
    std::unique_lock lock(mutex);
    std::condition_variable_any().wait_for(lock, stop, 6s, [] { return false; });
    if (!resumed.exchange(true)) ResumeThread(taskbar_thread.get());
  });

  const auto before = std::chrono::steady_clock::now();
  shell->remove_icon();
  const auto waited = std::chrono::steady_clock::now() - before;
  if (!resumed.exchange(true)) ResumeThread(taskbar_thread.get());
  giving_back.request_stop();
  EXPECT_GE(waited, 1500ms);
  EXPECT_LT(waited, 4s);
  EXPECT_TRUE(wait_for([&] { return !icon_in_notification_area(window); }));
}

// The icon's message opens the menu; a second thread reads the menu, has its picture taken and
// picks "Pause streaming" with the arrow keys and Enter, as a user would.
TEST(TrayShellWin32, TheMenuOpensFromTheIconAndReportsTheClick) {
  auto shell = system_tray_shell_factory()();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(shell->create_icon(kMenu, "VantaGlide"));
  // What the tray does once the icon exists, with the driver absent.
  shell->set_item_enabled(MenuItem::Extend, false);
  shell->set_item_text(MenuItem::Extend,
                       "Extend: car is a second screen (needs the display driver)");
  const HWND window = tray_window();

  std::vector<ShownItem> seen;
  std::atomic<bool> picked = false, screenshot_taken = false;
  std::thread user([&] {
    HWND popup = nullptr;
    if (!wait_for([&] { return (popup = FindWindowW(L"#32768", nullptr)) != nullptr; })) return;
    const auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    seen = shown_items(menu);
    // The picture once the menu has been drawn; nothing tells another thread when that is.
    wait_for([&] { return IsWindowVisible(popup) != FALSE; });
    std::this_thread::sleep_for(500ms);
    screenshot_taken = take_screenshot(L"tray-menu");
    for (int step = 0; step < 20; ++step) {
      const auto items = shown_items(menu);
      if (items[3].highlighted) {  // Pause streaming
        PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
        picked = true;
        return;
      }
      const auto before = items;
      PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
      wait_for([&] {
        const auto now = shown_items(menu);
        for (std::size_t i = 0; i < now.size(); ++i) {
          if (now[i].highlighted != before[i].highlighted) return true;
        }
        return false;
      });
    }
    PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  PostMessageW(window, WM_APP + 1, 1, WM_RBUTTONUP);
  const auto clicks = shell->take_events().clicks;  // returns once the menu has closed
  user.join();

  const std::vector<std::string> texts = {
      "Offline: reconnecting to the server…",
      "",
      "Pair a car…",
      "Pause streaming (disconnect cars)",
      "Reset connection (stays paused)",
      "",
      "Duplicate: car shows your main screen",
      "Extend: car is a second screen (needs the display driver)",
      "Install display driver (needs admin)…",
      "",
      "Allow touch from the car (controls this PC)",
      "",
      "Open VantaGlide website",
      "Check for updates",
      "Start with Windows",
      "",
      "Quit VantaGlide"};
  ASSERT_EQ(seen.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].separator, texts[i].empty());
    if (seen[i].separator) continue;
    EXPECT_EQ(seen[i].text, texts[i]);
    EXPECT_EQ(seen[i].enabled, i != 0 && i != 7);  // the status line and Extend are greyed
    EXPECT_EQ(seen[i].ticked, i == 6 || i == 10);  // Duplicate and touch
  }
  EXPECT_TRUE(screenshot_taken);
  ASSERT_TRUE(picked);
  EXPECT_EQ(clicks, (std::vector<MenuClick>{{MenuItem::Pause, true}}));
}

// Commands as the menu posts them: a check item's tick flips before the click is reported, a
// plain item has none, and a disabled item's command is no click.
TEST(TrayShellWin32, MenuCommandsBecomeClicks) {
  auto shell = system_tray_shell_factory()();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(shell->create_icon(kMenu, "VantaGlide"));
  shell->set_item_enabled(MenuItem::Extend, false);
  const HWND window = tray_window();
  auto command = [&](MenuItem item) {
    PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(item) + 1, 0);
  };
  command(MenuItem::Touch);      // ticked at creation
  command(MenuItem::Autostart);  // not ticked
  command(MenuItem::Pair);
  command(MenuItem::Extend);
  command(MenuItem::Status);
  command(MenuItem::Touch);
  shell->wait_for_events();  // the posted commands are there: no wait
  EXPECT_EQ(shell->take_events().clicks, (std::vector<MenuClick>{{MenuItem::Touch, false},
                                                                 {MenuItem::Autostart, true},
                                                                 {MenuItem::Pair, false},
                                                                 {MenuItem::Touch, true}}));
  EXPECT_EQ(shell->take_events(), ShellEvents{});  // each click once
}

// The tray thread sleeps in its wait until a message comes: a click, or another thread's wake.
TEST(TrayShellWin32, TheWaitEndsWithAMessageOrAWakeAndNotBefore) {
  auto shell = system_tray_shell_factory()();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(shell->create_icon(kMenu, "VantaGlide"));
  (void)shell->take_events();
  std::atomic<bool> woken{false};
  std::thread other([&] {
    std::this_thread::sleep_for(300ms);
    woken = true;
    shell->wake();
  });
  const auto before = std::chrono::steady_clock::now();
  shell->wait_for_events();
  EXPECT_TRUE(woken);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 250ms);
  other.join();
  EXPECT_EQ(shell->take_events(), ShellEvents{});  // a wake brings no event

  PostMessageW(tray_window(), WM_COMMAND, static_cast<WPARAM>(MenuItem::Pair) + 1, 0);
  shell->wait_for_events();
  EXPECT_EQ(shell->take_events().clicks, (std::vector<MenuClick>{{MenuItem::Pair, false}}));

  // The desktop's layout changed: Windows sends this to every top-level window.
  PostMessageW(tray_window(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
  shell->wait_for_events();
  EXPECT_TRUE(shell->take_events().display_changed);

  // Asked to close (taskkill without /F), the window stays and says so: the agent stops first.
  PostMessageW(tray_window(), WM_CLOSE, 0, 0);
  shell->wait_for_events();
  EXPECT_TRUE(shell->take_events().close_requested);
  EXPECT_NE(tray_window(), nullptr);
}

// Explorer's restart takes every icon with it and broadcasts the registered message; a second
// launch finds the window by its class and posts its own. The shell reports both, and adds an
// icon that the notification area still has (which makes NIM_ADD fail) without a fault.
TEST(TrayShellWin32, TheTaskbarsAnnouncementAndASecondLaunchAreReported) {
  auto shell = system_tray_shell_factory()();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(shell->create_icon(kMenu, "VantaGlide"));
  const HWND window = tray_window();
  EXPECT_TRUE(shell->add_icon());  // already there
  EXPECT_TRUE(icon_in_notification_area(window));

  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof(gone);
  gone.hWnd = window;
  gone.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
  PostMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  shell->wait_for_events();
  ShellEvents expected;
  expected.taskbar_created = true;
  EXPECT_EQ(shell->take_events(), expected);
  EXPECT_TRUE(shell->add_icon());
  EXPECT_TRUE(icon_in_notification_area(window));

  ASSERT_TRUE(show_running_agent());
  EXPECT_TRUE(shell->wait_for_events_for(std::chrono::milliseconds(5000)));
  expected = {};
  expected.show_status_requested = true;
  EXPECT_EQ(shell->take_events(), expected);

  // Nothing more comes: the timed wait runs out, after about its time.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(shell->wait_for_events_for(300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 250ms);
  shell.reset();
  EXPECT_FALSE(show_running_agent());  // no window, no agent to tell
}

// The tray thread as the agent runs it, on the real shell: the icon it lost to a new taskbar
// comes back with the registered message alone, and a second launch's request shows the
// balloon (Wine shows it after a few seconds; its picture is taken for a person to look at).
TEST(TrayShellWin32, TheTrayThreadAddsTheIconAgainWhenTheTaskbarIsCreated) {
  testing::FakeMessageBoxes boxes;
  testing::FakeAutostart autostart;
  autostart.reg_succeeds = false;
  control::StatusBoard status;
  auto [commands, received] = make_queue<control::HostCommand>();
  TrayThread tray_thread = start_tray_thread(TrayServices{.boxes = boxes,
                                                          .autostart = autostart,
                                                          .commands = commands,
                                                          .status = status,
                                                          .website = "https://viewer.example/"},
                                             system_tray_shell_factory());
  HWND window = nullptr;
  ASSERT_TRUE(wait_for([&] {
    window = tray_window();
    return window != nullptr && icon_in_notification_area(window);
  }));
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof(gone);
  gone.hWnd = window;
  gone.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
  EXPECT_FALSE(icon_in_notification_area(window));
  PostMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(wait_for([&] { return icon_in_notification_area(window); }));

  status.update([](control::HostStatus& s) { s.online = true; });
  EXPECT_FALSE(balloon_shown());
  ASSERT_TRUE(show_running_agent());
  EXPECT_TRUE(wait_for(balloon_shown));
  EXPECT_TRUE(take_screenshot(L"tray-balloon"));
  tray_thread.request_stop();
  tray_thread.join();
  EXPECT_FALSE(received.has_item());  // neither announcement is a command for the agent
}

// Windows may end the process as soon as the window procedure returns from WM_ENDSESSION, so
// the message is answered only once the hold has returned; a session that goes on (wParam
// FALSE) holds nothing.
TEST(TrayShellWin32, TheEndOfTheSessionIsHeldInTheWindowProcedure) {
  auto shell = system_tray_shell_factory()();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(shell->create_icon(kMenu, "VantaGlide"));
  std::atomic<int> holds{0};
  std::atomic<bool> release{false};
  shell->on_session_end([&] {
    ++holds;
    while (!release) Sleep(1);
  });
  const HWND window = tray_window();
  ASSERT_NE(window, nullptr);
  std::atomic<bool> answered{false};
  std::thread windows([&] {
    SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    answered = true;
  });
  std::atomic<bool> answered_while_held{true};
  std::thread agent([&] {
    while (holds == 0) Sleep(1);
    Sleep(200);
    answered_while_held = answered.load();
    release = true;
  });
  // The tray thread's look at its messages runs the window procedure, which holds.
  for (int i = 0; i < 500 && !release; ++i) {
    shell->wait_for_events();
    (void)shell->take_events();
  }
  windows.join();
  agent.join();
  EXPECT_EQ(holds, 1);
  EXPECT_FALSE(answered_while_held);
  EXPECT_TRUE(answered);
}

// The session's and the power's news as Windows sends them to the window reach the streams'
// desktop capture: a lock, a disconnection or a suspend takes the desktop away; an unlock, a
// connection or a resume brings it back (each return counted); other news change nothing.
// WM_POWERBROADCAST is answered TRUE.
TEST(TrayShellWin32, SessionAndPowerNewsReachTheDesktopNotices) {
  auto desktop = std::make_shared<DesktopNotices>();
  auto shell = system_tray_shell_factory(desktop)();
  ASSERT_NE(shell, nullptr);
  const HWND window = tray_window();
  ASSERT_NE(window, nullptr);
  struct Case {
    const char* name;
    UINT message;
    WPARAM event;
    bool away;              // after the message
    std::uint64_t returns;  // after the message
  };
  const Case cases[] = {
      {"lock", WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, true, 0},
      {"remote control", WM_WTSSESSION_CHANGE, WTS_SESSION_REMOTE_CONTROL, true, 0},
      {"unlock", WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, false, 1},
      {"console disconnect", WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, true, 1},
      {"console connect", WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, false, 2},
      {"remote disconnect", WM_WTSSESSION_CHANGE, WTS_REMOTE_DISCONNECT, true, 2},
      {"remote connect", WM_WTSSESSION_CHANGE, WTS_REMOTE_CONNECT, false, 3},
      {"suspend", WM_POWERBROADCAST, PBT_APMSUSPEND, true, 3},
      {"power status", WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, true, 3},
      {"resume", WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, false, 4},
      {"resume by a person", WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LRESULT answer = SendMessageW(window, c.message, c.event, 0);
    if (c.message == WM_POWERBROADCAST) {
      EXPECT_EQ(answer, TRUE);
    }
    EXPECT_EQ(desktop->away(), c.away);
    EXPECT_EQ(desktop->returns(), c.returns);
  }
  EXPECT_EQ(shell->take_events(), ShellEvents{});  // nothing for the tray itself
}

// Windows reads the built-in icon file: resource 1 is the drawn icon.
TEST(TrayShellWin32, TheProgramIconIsResourceOne) {
  auto* icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
  ASSERT_NE(icon, nullptr);
  ICONINFO parts{};
  ASSERT_TRUE(GetIconInfo(icon, &parts));
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, -32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> bgra(32 * 32 * 4);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(screen, parts.hbmColor, 0, 32, bgra.data(), &info, DIB_RGB_COLORS), 32);
  ReleaseDC(nullptr, screen);
  DeleteObject(parts.hbmColor);
  DeleteObject(parts.hbmMask);
  DestroyIcon(icon);

  const auto drawn = drawn_icon();
  for (int i : {0, 16 * 32 + 16, 8 * 32 + 6, 23 * 32 + 12}) {  // a corner, blue, white, white
    SCOPED_TRACE(i);
    EXPECT_EQ(bgra[i * 4 + 0], drawn[i * 4 + 2]);
    EXPECT_EQ(bgra[i * 4 + 1], drawn[i * 4 + 1]);
    EXPECT_EQ(bgra[i * 4 + 2], drawn[i * 4 + 0]);
    EXPECT_EQ(bgra[i * 4 + 3], drawn[i * 4 + 3]);
  }
}

// The icon carries an image of each size Windows asks for at 100 % to 150 % scale, found the
// way the system looks it up, and LoadIconMetric gives the notification area's size.
TEST(TrayShellWin32, TheProgramIconHasAnImageForEachScale) {
  const HMODULE program = GetModuleHandleW(nullptr);
  HRSRC group = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  auto* directory = static_cast<BYTE*>(LockResource(LoadResource(program, group)));
  ASSERT_NE(directory, nullptr);
  for (const int size : kIconFileSizes) {
    SCOPED_TRACE(size);
    const int id = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
    ASSERT_NE(id, 0);
    HRSRC image = FindResourceW(program, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
    ASSERT_NE(image, nullptr);
    const auto* header =
        static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(program, image)));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->biWidth, size);
    EXPECT_EQ(header->biHeight, size * 2);  // colour and mask
    // Its first colour row (the bottom one) is the resampled drawing's last row.
    const auto scaled = scaled_icon(drawn_icon(), size);
    const auto* bgra = reinterpret_cast<const std::uint8_t*>(header + 1);
    for (int x = 0; x < size; ++x) {
      const auto* p = &scaled.rgba[(static_cast<std::size_t>(size - 1) * size + x) * 4];
      EXPECT_EQ(bgra[x * 4 + 3], p[3]) << x;
    }
  }

  using LoadIconMetricFunction = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, HICON*);
  const auto load = reinterpret_cast<LoadIconMetricFunction>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"comctl32.dll"), "LoadIconMetric")));
  ASSERT_NE(load, nullptr);
  HICON icon = nullptr;
  ASSERT_EQ(load(program, MAKEINTRESOURCEW(1), 0 /* LIM_SMALL */, &icon), S_OK);
  ICONINFO parts{};
  ASSERT_TRUE(GetIconInfo(icon, &parts));
  BITMAP bitmap{};
  GetObjectW(parts.hbmColor, sizeof(bitmap), &bitmap);
  EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXSMICON));
  DeleteObject(parts.hbmColor);
  DeleteObject(parts.hbmMask);
  DestroyIcon(icon);
}

// The manifest built in with the icon is read when the program starts: before any call of its
// own the process is per-monitor DPI aware (version 2 on Windows; Wine knows the first
// version only and takes the fallback the manifest names), and comctl32.dll is the common
// controls' version 6 from the side-by-side store.
TEST(TrayShellWin32, TheManifestIsReadAtStart) {
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
            DPI_AWARENESS_PER_MONITOR_AWARE);
  const HMODULE controls = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(controls, nullptr);
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(controls, path.data(), MAX_PATH));
  CharLowerW(path.data());
  EXPECT_NE(path.find(L"\\winsxs\\"), std::wstring::npos) << wide::to_utf8_lossy(path);
  EXPECT_NE(path.find(L"common-controls_6595b64144ccf1df_6."), std::wstring::npos)
      << wide::to_utf8_lossy(path);
}

// A box shown by MessageBoxW: its window, once some thread has it on screen.
HWND box_window(const wchar_t* title) {
  HWND box = nullptr;
  wait_for([&] { return (box = FindWindowW(L"#32770", title)) != nullptr; });
  return box;
}

std::string box_text(HWND box) {
  wchar_t text[512] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 512);  // the text of a message box
  return wide::to_utf8_lossy(text);
}

TEST(MessageBoxesWin32, TheQuestionWaitsForTheAnswer) {
  OwnedThreads threads;
  const auto boxes = system_message_boxes(threads);
  for (const int answer : {IDYES, IDNO}) {
    std::string text;
    std::thread user([&] {
      const HWND box = box_window(L"VantaGlide display driver");
      if (box == nullptr) return;
      text = box_text(box);
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
    });
    const bool yes = boxes->ask_yes_no("VantaGlide display driver", "Install it now?");
    user.join();
    EXPECT_EQ(text, "Install it now?");
    EXPECT_EQ(yes, answer == IDYES);
  }
}

TEST(MessageBoxesWin32, TheInformationBoxDoesNotWait) {
  OwnedThreads threads;
  const auto boxes = system_message_boxes(threads);
  // Returns before anyone closes it; a text that is not UTF-8 is shown as nothing.
  boxes->show_info_box("VantaGlide box test", "Pairing code: 123456");
  boxes->show_info_box("VantaGlide bad text", "caf\xE9");
  for (const auto& [title, text] : {std::pair{L"VantaGlide box test", "Pairing code: 123456"},
                                    std::pair{L"VantaGlide bad text", ""}}) {
    const HWND box = box_window(title);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box_text(box), text);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_TRUE(wait_for([&] { return !IsWindow(box); }));
  }
}

// Boxes still open when the agent stops do not hold the stop: the information box's thread
// ends with its box, and a question open on a thread the stop reaches counts as No.
TEST(MessageBoxesWin32, OpenBoxesCloseWhenTheProgramsThreadsStop) {
  OwnedThreads threads;
  const auto boxes = system_message_boxes(threads);
  boxes->show_info_box("VantaGlide open at stop", "Pairing code: 654321");
  std::atomic<int> answer = -1;
  threads.start("question", [&](std::stop_token stop) {
    const auto closer = boxes->close_boxes_on_stop(std::move(stop));
    answer = boxes->ask_yes_no("VantaGlide question at stop", "Install it now?") ? 1 : 0;
  });
  const HWND info = box_window(L"VantaGlide open at stop");
  const HWND question = box_window(L"VantaGlide question at stop");
  ASSERT_NE(info, nullptr);
  ASSERT_NE(question, nullptr);
  threads.stop_and_join();
  EXPECT_FALSE(IsWindow(info));
  EXPECT_FALSE(IsWindow(question));
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(threads.running(), 0u);
}

}  // namespace
}  // namespace vantaglide::tray
