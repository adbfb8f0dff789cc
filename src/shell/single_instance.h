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

}  // namespace vantaglide::tray
