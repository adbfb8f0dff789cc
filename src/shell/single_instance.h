// One tray agent per user logon. The first agent takes a token that the system holds for it
// until the process ends, however it ends; a later agent finds it taken.
#pragma once

#include <filesystem>

namespace vantaglide::tray {

// Takes the token and keeps it for the life of the process. False exactly when another
// process of this user's logon holds it; any other failure gives true, so the agent starts
// anyway. Call once, early in start-up; any thread may.
//
// Windows: the named mutex "Local\VantaGlideHostAgent"; `runtime_folder` is not used.
// Elsewhere: an exclusive lock on vantaglide-host-agent.lock in `runtime_folder` (the user's
// XDG_RUNTIME_DIR), or on a per-user name in the temporary folder when it is not an absolute
// path (empty, say).
bool acquire_single_instance(const std::filesystem::path& runtime_folder);

// Asks the running tray agent, which holds the token, to show itself: it shows a balloon with
// its status, so a second launch is seen to do something. False when no agent's window was
// found (it is still starting, or runs without a tray); only Windows has one.
bool show_running_agent();

// How another process finds the tray agent on Windows: the class of its tray window, and the
// registered window message that asks it for the balloon.
inline constexpr wchar_t kTrayWindowClass[] = L"VantaGlideTrayWindow";
inline constexpr wchar_t kShowStatusMessage[] = L"VantaGlideShowStatus";

}  // namespace vantaglide::tray
