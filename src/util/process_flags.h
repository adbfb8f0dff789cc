// Process-wide status flags shared between the agent, the sessions, the tray and the
// settings. Each is a lone atomic: no flag is ever read together with another under a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantaglide::flags {

inline std::atomic<bool> online{false};               // signalling connection is signed in
inline std::atomic<bool> paused{false};               // sessions refuse offers
inline std::atomic<bool> close_all_requested{false};  // agent loop closes every session
inline std::atomic<bool> reconnect_requested{false};  // signalling task reconnects
inline std::atomic<std::uint32_t> streaming_cars{0};  // sessions that are streaming now
inline std::atomic<bool> extend_mode{false};          // settings: extend onto the virtual display
inline std::atomic<bool> touch_allowed{false};        // settings: every paired car may send input
inline std::atomic<bool> driver_present{false};       // the display driver's interface exists
inline std::atomic<bool> driver_update_available{false};  // a newer display driver is published
inline std::atomic<bool> driver_action_running{false};    // a tray driver check or install runs
inline std::atomic<bool> update_check_running{false};     // an update check (any kind) runs

}  // namespace vantaglide::flags
