// The host's side of the VantaGlide display driver: whether it is installed, and its pipe, over
// which the host asks it to plug in a virtual monitor of the car's size or to unplug it. Every
// call here blocks; run them on a blocking worker.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "display/display_platform.h"
#include "display/driver_api.h"
#include "display/mode.h"
#include "util/error.h"

namespace vantaglide::display {

// Request codes of the pipe protocol (little-endian 32-bit words).
inline constexpr std::uint32_t kPlugRequest = 0x800;    // payload: width, height, refresh_hz
inline constexpr std::uint32_t kUnplugRequest = 0x801;  // no payload

// The modes the driver can present, bounds inclusive.
inline constexpr std::uint32_t kMinDriverPixels = 320;
inline constexpr std::uint32_t kMaxDriverPixels = 4095;
inline constexpr std::uint32_t kMinDriverHz = 24;
inline constexpr std::uint32_t kMaxDriverHz = 120;

struct IddConnection {
  std::unique_ptr<DriverPipe> pipe;  // opened by the first plug, kept until a plug fails
  std::optional<Mode> plugged;       // the last mode the driver accepted
};

// Whether the driver's device interface exists. Quick.
bool driver_present(DriverApi& driver);

// Sends one request (code, then payload) and reads one reply of at most 64 bytes: its data
// after the 4-byte status, or the error text. A status with bit 31 set is a refusal.
Result<std::vector<std::uint8_t>> driver_call(DriverPipe& pipe, std::uint32_t code,
                                              std::span<const std::uint8_t> payload);

// Asks the driver for a virtual monitor of `mode` (connecting first if needed), then waits up to
// about 10 seconds for Windows to show it at that size, switching a mirrored desktop to extend.
// A failed request closes the pipe; the next plug reconnects.
Result<void> plug(IddConnection& connection, const Mode& mode, const DisplayPlatform& platform);

// Asks the driver to remove the virtual monitor; sends nothing when never connected. The pipe
// stays open even when the request fails.
Result<void> unplug(IddConnection& connection);

// At start: asks a present driver to remove a virtual monitor that an earlier run left plugged
// (it ended without unplugging: a crash, a kill), connecting first; the pipe is kept for later
// plugs. Nothing is sent when the driver is not installed. A failed request closes the pipe.
Result<void> unplug_left_over(IddConnection& connection, const DisplayPlatform& platform);

}  // namespace vantaglide::display
