// The tray shell on Windows: a hidden window of the tray thread receives the notification
// icon's mouse messages, the popup menu's commands, the display driver's device-interface
// arrivals and removals, changes of the desktop's layout, the session's locks and sleeps, and
// the wake-ups of other threads; the icon belongs to Shell_NotifyIconW.
#include <windows.h>
// clang-format off: needs windows.h first.
#include <commctrl.h>
#include <dbt.h>
#include <objbase.h>
#include <process.h>
#include <shellapi.h>
#include <wtsapi32.h>
// clang-format on

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "display/driver_api.h"
#include "shell/single_instance.h"
#include "shell/tray_icon.h"
#include "shell/tray_shell.h"
#include "util/hidden_process.h"
#include "util/log.h"
#include "util/wide.h"
#include "util/win32.h"

namespace vantaglide::tray {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::tray"); }

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kWakeMessage = WM_APP + 2;
constexpr UINT kIconId = 1;
constexpr UINT_PTR kSessionWatchTimer = 0x5E55;  // the window's own timer ids stay apart
constexpr UINT kSessionWatchRetryMs = 3000;
constexpr DWORD kIconRemovalLimit = 2000;
constexpr const wchar_t* kWindowClass = kTrayWindowClass;
constexpr int kIconResource = 1;
constexpr std::size_t kItemCount = static_cast<std::size_t>(MenuItem::Quit) + 1;

// Menu command identifiers: 0 is what a menu reports for "nothing chosen", so items start at 1.
UINT command_id(MenuItem item) { return static_cast<UINT>(item) + 1; }

class IconHandle {
 public:
  explicit IconHandle(HICON icon = nullptr) : icon_(icon) {}
  ~IconHandle() {
    if (icon_ != nullptr) DestroyIcon(icon_);
  }
  IconHandle(const IconHandle&) = delete;
  IconHandle& operator=(const IconHandle&) = delete;
  HICON get() const { return icon_; }

 private:
  HICON icon_;
};

// The drawn icon as a 32-bit colour bitmap with straight alpha (the mask is then unused, but
// an icon must have one).
HICON make_drawn_icon() {
  const IconPixels pixels = drawn_icon();
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = kIconSize;
  info.bmiHeader.biHeight = -kIconSize;  // top-down rows, as drawn
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (colour == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    out[i] = pixels[i + 2];  // B G R A
    out[i + 1] = pixels[i + 1];
    out[i + 2] = pixels[i];
    out[i + 3] = pixels[i + 3];
  }
  const std::array<std::uint8_t, kIconSize * kIconSize / 8> mask_bits{};
  HBITMAP mask = CreateBitmap(kIconSize, kIconSize, 1, 1, mask_bits.data());
  HICON icon = nullptr;
  if (mask != nullptr) {
    ICONINFO parts{TRUE, 0, 0, mask, colour};
    icon = CreateIconIndirect(&parts);  // copies the bitmaps, which stay ours to delete
    DeleteObject(mask);
  }
  DeleteObject(colour);
  return icon;
}

// The program's own icon (resource 1) at the notification area's size for the monitor's
// scale, taken from the image of that size when the icon has one; else the drawn one.
// LoadIconMetric is in the common controls of version 6 only, which the program's manifest
// asks for: looked up, so that a program without that manifest still starts and loads the
// icon at the small-icon size.
HICON load_tray_icon() {
  using LoadIconMetricFunction = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, HICON*);
  HICON icon = nullptr;
  if (const HMODULE controls = LoadLibraryW(L"comctl32.dll"); controls != nullptr) {
    const auto load = reinterpret_cast<LoadIconMetricFunction>(
        reinterpret_cast<void*>(GetProcAddress(controls, "LoadIconMetric")));
    // The icon it makes is the caller's (DestroyIcon), not the library's: it outlives the load.
    if (load == nullptr || FAILED(load(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource),
                                       LIM_SMALL, &icon))) {
      icon = nullptr;
    }
    FreeLibrary(controls);
    if (icon != nullptr) return icon;
  }
  icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource),
                                       IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                       GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  return icon != nullptr ? icon : make_drawn_icon();
}

// Copies text into a fixed system array, cut to fit with its NUL and never inside a
// surrogate pair.
template <std::size_t N>
void copy_into(wchar_t (&array)[N], std::wstring_view text) {
  std::size_t n = std::min(text.size(), N - 1);
  if (n < text.size() && n > 0 && IS_HIGH_SURROGATE(text[n - 1])) --n;
  text.copy(array, n);
  array[n] = L'\0';
}

class NotificationAreaShell final : public TrayShell {
 public:
  explicit NotificationAreaShell(std::shared_ptr<DesktopNotices> desktop)
      : desktop_(std::move(desktop)) {}
  ~NotificationAreaShell() override {
    remove_icon();
    if (devices_ != nullptr) UnregisterDeviceNotification(devices_);
    if (session_watched_) WTSUnRegisterSessionNotification(window_);
    if (window_ != nullptr) DestroyWindow(window_);
    if (menu_ != nullptr) DestroyMenu(menu_);
  }
  NotificationAreaShell(const NotificationAreaShell&) = delete;
  NotificationAreaShell& operator=(const NotificationAreaShell&) = delete;

  bool open_window() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &NotificationAreaShell::window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      logger().warn("tray window class: {}", win32::last_error().message());
      return false;
    }
    // Never shown: it is there to receive messages, and a popup menu needs an owner that can
    // be the foreground window (a message-only window cannot).
    window_ = CreateWindowExW(0, kWindowClass, L"VantaGlide", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                              nullptr, instance, this);
    if (window_ == nullptr) {
      logger().warn("tray window: {}", win32::last_error().message());
      return false;
    }
    // Sent to every top-level window when the taskbar starts: at logon, possibly after the
    // agent, and again when Explorer restarts.
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    show_status_ = RegisterWindowMessageW(kShowStatusMessage);
    // An agent started elevated (from an installer, say) would otherwise not receive these from
    // Explorer or a second launch, which run at a lower integrity level.
    for (const UINT message : {taskbar_created_, show_status_}) {
      if (message != 0) ChangeWindowMessageFilterEx(window_, message, MSGFLT_ALLOW, nullptr);
    }
    watch_driver_interface();
    if (desktop_) watch_session();
    return true;
  }

  bool create_icon(const std::vector<MenuLine>& menu, std::string_view tooltip) override {
    if (menu_ == nullptr) menu_ = CreatePopupMenu();
    if (menu_ == nullptr) return false;
    for (const auto& line : menu) {
      if (line.kind == ItemKind::Separator) {
        AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      kinds_[static_cast<std::size_t>(line.item)] = line.kind;
      const UINT flags = MF_STRING | (line.enabled ? MF_ENABLED : MF_GRAYED) |
                         (line.ticked ? MF_CHECKED : MF_UNCHECKED);
      const std::wstring text = wide::from_utf8(line.text);
      AppendMenuW(menu_, flags, command_id(line.item), text.c_str());  // a failure is ignored
    }
    tooltip_ = wide::from_utf8(tooltip);
    return add_icon();
  }

  bool add_icon() override {
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = icon_.get();
    copy_into(data.szTip, tooltip_);
    icon_added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    // An icon of this window and id that the shell still has makes the add fail; it is ours.
    if (!icon_added_) icon_added_ = Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    return icon_added_;
  }

  // Shell_NotifyIconW sends to the taskbar's window and waits for its answer, and a stop must
  // not wait on a taskbar that is busy or hung: the removal runs on a thread of its own (from
  // _beginthreadex, as a thread that uses the C runtime must) and is waited for at most
  // kIconRemovalLimit. The taskbar still takes the icon away once it answers.
  void remove_icon() override {
    if (!icon_added_) return;
    icon_added_ = false;
    auto data = std::make_unique<NOTIFYICONDATAW>(icon_data());
    win32::UniqueHandle removal(reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, &remove_icon_now, data.get(), 0, nullptr)));
    if (!removal) {
      Shell_NotifyIconW(NIM_DELETE, data.get());
      return;
    }
    data.release();  // the removal's thread owns it now
    if (WaitForSingleObject(removal.get(), kIconRemovalLimit) == WAIT_TIMEOUT) {
      static std::once_flag warned;
      std::call_once(warned, [] {
        logger().warn("the taskbar did not take the tray icon away within {} ms; going on",
                      kIconRemovalLimit);
      });
    }
  }

  void set_tooltip(std::string_view text) override {
    tooltip_ = wide::from_utf8(text);
    if (!icon_added_) return;
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_TIP;
    copy_into(data.szTip, tooltip_);
    Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  void set_item_text(MenuItem item, std::string_view text) override {
    std::wstring wide_text = wide::from_utf8(text);
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STRING;  // the text alone: the tick and the enabled state stay
    info.dwTypeData = wide_text.data();
    SetMenuItemInfoW(menu_, command_id(item), FALSE, &info);
  }

  void set_item_enabled(MenuItem item, bool enabled) override {
    EnableMenuItem(menu_, command_id(item), MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
  }

  void set_item_ticked(MenuItem item, bool ticked) override {
    CheckMenuItem(menu_, command_id(item), MF_BYCOMMAND | (ticked ? MF_CHECKED : MF_UNCHECKED));
  }

  void show_balloon(std::string_view title, std::string_view text) override {
    if (!icon_added_) return;
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_INFO;
    copy_into(data.szInfoTitle, wide::from_utf8(title));
    copy_into(data.szInfo, wide::from_utf8(text));
    data.dwInfoFlags = NIIF_INFO;
    Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  ShellEvents take_events() override {
    // The menu runs inside the dispatch of the icon's message; its command comes after it.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return std::exchange(events_, {});
  }

  void wait_for_events() override { (void)wait(INFINITE); }

  bool wait_for_events_for(std::chrono::milliseconds most) override {
    return wait(static_cast<DWORD>(
        std::clamp<std::chrono::milliseconds::rep>(most.count(), 0, INFINITE - 1)));
  }

  void wake() override {
    // A posted message ends the tray thread's wait; its window procedure just swallows it.
    PostMessageW(window_, kWakeMessage, 0, 0);
  }

  void on_session_end(std::function<void()> hold) override { session_end_ = std::move(hold); }

  void open_web_address(std::string_view address) override {
    // explorer from the Windows folder by its full path hands the address to the default
    // browser; no explorer.exe planted elsewhere runs in its place. Failures are ignored.
    const std::wstring folder = win32::windows_folder();
    if (folder.empty() || !processes_) return;
    const std::string args[] = {std::string(address)};
    (void)processes_->start(wide::to_utf8_lossy(folder + L"\\explorer.exe"), args);
  }

 private:
  NOTIFYICONDATAW icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = kIconId;
    return data;
  }

  static unsigned __stdcall remove_icon_now(void* parameter) {
    const std::unique_ptr<NOTIFYICONDATAW> data(static_cast<NOTIFYICONDATAW*>(parameter));
    Shell_NotifyIconW(NIM_DELETE, data.get());
    return 0;
  }

  // False when the time ran out with nothing to take.
  bool wait(DWORD milliseconds) {
    // MWMO_INPUTAVAILABLE: messages already in the queue end the wait too, not only new ones.
    if (events_ != ShellEvents{}) return true;
    return MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds, QS_ALLINPUT,
                                       MWMO_INPUTAVAILABLE) != WAIT_TIMEOUT;
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* shell =
        reinterpret_cast<NotificationAreaShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (shell != nullptr && message == WM_POWERBROADCAST) {
      shell->desktop_notice(message, w);
      return TRUE;  // as asked of a window that handles it (Wine's DefWindowProc gives 0)
    }
    if (shell != nullptr && shell->handle(message, w, l)) return 0;
    return DefWindowProcW(window, message, w, l);
  }

  bool handle(UINT message, WPARAM w, LPARAM l) {
    if (message == kWakeMessage) return true;
    if (message == WM_WTSSESSION_CHANGE) {
      desktop_notice(message, w);
      return false;  // DefWindowProc answers
    }
    if (message == WM_TIMER && w == kSessionWatchTimer) {
      watch_session();
      return true;
    }
    if (message == WM_CLOSE) {
      events_.close_requested = true;  // the agent stops as on Quit; the window stays till then
      return true;
    }
    // WM_QUERYENDSESSION is left to DefWindowProc, which agrees at once (TRUE), as asked of
    // programs: the work is done here, where the session's end is certain. lParam says why
    // (ENDSESSION_LOGOFF and others); the agent stops the same way for all of them.
    if (message == WM_ENDSESSION) {
      if (w != FALSE && session_end_) session_end_();
      return true;  // 0: handled
    }
    if (message == WM_DEVICECHANGE) {
      if (w == DBT_DEVICEARRIVAL || w == DBT_DEVICEREMOVECOMPLETE) {
        events_.display_devices_changed = true;
      }
      return false;  // DefWindowProc answers TRUE
    }
    if (message == WM_DISPLAYCHANGE) {
      // Sent to every top-level window once the desktop's layout has changed.
      events_.display_changed = true;
      return false;
    }
    if (message == kIconMessage) {
      const UINT mouse = LOWORD(l);
      if (mouse == WM_LBUTTONUP || mouse == WM_RBUTTONUP || mouse == WM_CONTEXTMENU) show_menu();
      return true;
    }
    if (message == WM_COMMAND && HIWORD(w) == 0) {
      clicked(LOWORD(w));
      return true;
    }
    if (message == taskbar_created_ && taskbar_created_ != 0) {
      icon_added_ = false;  // the new taskbar has none of the old icons: the tray adds it again
      events_.taskbar_created = true;
      return true;
    }
    if (message == show_status_ && show_status_ != 0) {
      events_.show_status_requested = true;
      return true;
    }
    return false;
  }

  void show_menu() {
    POINT at{};
    GetCursorPos(&at);
    // A notification icon's menu closes on a click elsewhere only when its owner is the
    // foreground window; the posted message lets a second opening work at once.
    SetForegroundWindow(window_);
    TrackPopupMenu(menu_, TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr);
    PostMessageW(window_, WM_NULL, 0, 0);
  }

  // A command from the menu: a check item's tick is toggled before the click is reported.
  void clicked(UINT id) {
    if (id == 0 || id > kItemCount) return;
    const auto item = static_cast<MenuItem>(id - 1);
    const UINT state = GetMenuState(menu_, id, MF_BYCOMMAND);
    if (state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED)) != 0) return;
    bool ticked = false;
    if (kinds_[id - 1] == ItemKind::Check) {
      ticked = (state & MF_CHECKED) == 0;
      set_item_ticked(item, ticked);
    }
    events_.clicks.push_back({item, ticked});
  }

  // Arrivals and removals of the display driver's device interface come to the window as
  // WM_DEVICECHANGE, so installing or removing the driver shows in the menu at once. Without
  // the registration the menu still follows the driver each time a stream prepares.
  void watch_driver_interface() {
    GUID guid;
    const std::wstring text = wide::from_utf8(display::kDriverInterfaceGuid);
    if (FAILED(CLSIDFromString(text.c_str(), &guid))) return;
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = guid;
    devices_ = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (devices_ == nullptr) {
      logger().debug("display driver notifications: {}", win32::last_error().message());
    }
  }

  // Locks, unlocks and disconnections come as WM_WTSSESSION_CHANGE once registered. Started
  // from the Run key at logon the registration may fail (RPC_S_INVALID_BINDING) until the
  // session services are up, so a timer tries again until it works.
  void watch_session() {
    session_watched_ = WTSRegisterSessionNotification(window_, NOTIFY_FOR_THIS_SESSION) != FALSE;
    if (session_watched_) {
      KillTimer(window_, kSessionWatchTimer);
    } else if (SetTimer(window_, kSessionWatchTimer, kSessionWatchRetryMs, nullptr) == 0) {
      logger().debug("session notifications: {}", win32::last_error().message());
    }
  }

  // Passes the session's and the power's news on to the desktop capture of the streams.
  void desktop_notice(UINT message, WPARAM w) {
    if (!desktop_) return;
    if (message == WM_WTSSESSION_CHANGE) {
      if (w == WTS_SESSION_LOCK || w == WTS_CONSOLE_DISCONNECT || w == WTS_REMOTE_DISCONNECT) {
        desktop_->desktop_left();
      } else if (w == WTS_SESSION_UNLOCK || w == WTS_CONSOLE_CONNECT || w == WTS_REMOTE_CONNECT) {
        desktop_->desktop_returned();
      }
    } else {
      // PBT_APMRESUMEAUTOMATIC comes with every resume, PBT_APMRESUMESUSPEND after it when a
      // person woke the PC.
      if (w == PBT_APMSUSPEND) {
        desktop_->desktop_left();
      } else if (w == PBT_APMRESUMEAUTOMATIC || w == PBT_APMRESUMESUSPEND) {
        desktop_->desktop_returned();
      }
    }
  }

  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  UINT taskbar_created_ = 0;
  UINT show_status_ = 0;
  IconHandle icon_{load_tray_icon()};
  bool icon_added_ = false;
  std::wstring tooltip_;
  std::array<ItemKind, kItemCount> kinds_{};
  ShellEvents events_;
  std::function<void()> session_end_;
  HDEVNOTIFY devices_ = nullptr;
  std::shared_ptr<DesktopNotices> desktop_;
  bool session_watched_ = false;
  std::unique_ptr<process::ProcessRunner> processes_ = process::system_process_runner();
};

}  // namespace

TrayShellFactory system_tray_shell_factory(std::shared_ptr<DesktopNotices> desktop) {
  return [desktop]() -> std::unique_ptr<TrayShell> {
    auto shell = std::make_unique<NotificationAreaShell>(desktop);
    if (!shell->open_window()) return nullptr;
    return shell;
  };
}

}  // namespace vantaglide::tray
