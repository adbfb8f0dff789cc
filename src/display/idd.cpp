#include "display/idd.h"

#include <fmt/format.h>

#include <array>

#include "display/monitors.h"
#include "util/log.h"
#include "util/text.h"

namespace vantaglide::display {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReplyLimit = 64;
constexpr auto kAppearTimeout = 10s;
constexpr auto kAppearPoll = 100ms;

spdlog::logger& logger() { return log::get("vantaglide_host::idd::win"); }

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t get_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

bool within_limits(const Mode& m) {
  auto pixels_ok = [](std::uint32_t v) { return v >= kMinDriverPixels && v <= kMaxDriverPixels; };
  return pixels_ok(m.width) && pixels_ok(m.height) && m.refresh_hz >= kMinDriverHz &&
         m.refresh_hz <= kMaxDriverHz;
}

bool is_virtual_monitor(const Monitor& m) {
  return text::ascii_lower(m.friendly_name).find("vantaglide") != std::string::npos;
}

// Polls the layout until the virtual monitor shows at the mode's size (the refresh rate may
// differ). Windows often mirrors a new monitor onto the main one; then ask it to extend.
Result<void> wait_for_virtual_monitor(const Mode& mode, const DisplayPlatform& platform) {
  const auto start = platform.clock.now();
  for (;;) {
    const auto monitors = list_monitors(platform.display);
    const Monitor* virtual_monitor = nullptr;
    for (const auto& m : monitors) {
      if (is_virtual_monitor(m) && m.width == mode.width && m.height == mode.height) {
        virtual_monitor = &m;
        break;
      }
    }
    if (virtual_monitor) {
      const Monitor* primary = nullptr;
      for (const auto& m : monitors) {
        if (m.primary) {
          primary = &m;
          break;
        }
      }
      if (primary && primary->x == virtual_monitor->x && primary->y == virtual_monitor->y &&
          primary->device_name != virtual_monitor->device_name) {
        const auto result = platform.display.extend_topology();
        logger().info("virtual display was duplicating; asked Windows to extend (result {})",
                      result);
      }
      logger().info("virtual display ready: {} {}x{}", virtual_monitor->device_name,
                    virtual_monitor->width, virtual_monitor->height);
      return {};
    }
    if (platform.clock.now() - start > kAppearTimeout) {
      return fail("the VantaGlide display did not appear in time");
    }
    platform.clock.sleep_for(kAppearPoll);
  }
}

// Opens the driver's pipe unless the connection has it already.
Result<void> connect(IddConnection& connection, const DisplayPlatform& platform) {
  if (connection.pipe) return {};
  if (!driver_present(platform.driver)) {
    return fail("the VantaGlide display driver is not installed");
  }
  auto pipe = platform.driver.open_pipe();
  if (!pipe) {
    return fail(fmt::format("could not connect to the display driver: {}", pipe.error().message()));
  }
  connection.pipe = std::move(*pipe);
  return {};
}

}  // namespace

bool driver_present(DriverApi& driver) { return driver.device_interface_present(); }

Result<std::vector<std::uint8_t>> driver_call(DriverPipe& pipe, std::uint32_t code,
                                              std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> request;
  request.reserve(4 + payload.size());
  put_u32(request, code);
  request.insert(request.end(), payload.begin(), payload.end());
  if (auto written = pipe.write_all(request); !written) {
    return fail(fmt::format("display driver request failed: {}", written.error().message()));
  }

  std::array<std::uint8_t, kReplyLimit> reply{};
  auto read = pipe.read_once(reply);
  if (!read) return fail(fmt::format("display driver reply failed: {}", read.error().message()));
  const std::size_t n = std::min(*read, reply.size());
  if (n < 4) return fail("display driver sent a short reply");
  const std::uint32_t status = get_u32(reply.data());
  if (status & 0x80000000u) {
    return fail(fmt::format("display driver refused the request (status 0x{:08x})", status));
  }
  return std::vector<std::uint8_t>(reply.begin() + 4, reply.begin() + static_cast<long>(n));
}

Result<void> plug(IddConnection& connection, const Mode& mode, const DisplayPlatform& platform) {
  if (!within_limits(mode)) {
    return fail(fmt::format("the display driver cannot present {}x{}@{} ({}..{} pixels, {}..{} Hz)",
                            mode.width, mode.height, mode.refresh_hz, kMinDriverPixels,
                            kMaxDriverPixels, kMinDriverHz, kMaxDriverHz));
  }
  if (auto connected = connect(connection, platform); !connected) return connected;

  std::vector<std::uint8_t> payload;
  put_u32(payload, mode.width);
  put_u32(payload, mode.height);
  put_u32(payload, mode.refresh_hz);
  if (auto reply = driver_call(*connection.pipe, kPlugRequest, payload); !reply) {
    connection.pipe.reset();  // a broken pipe would fail every later request; reconnect next time
    return std::unexpected(reply.error());
  }
  connection.plugged = mode;
  return wait_for_virtual_monitor(mode, platform);
}

Result<void> unplug(IddConnection& connection) {
  connection.plugged.reset();
  if (!connection.pipe) return {};
  auto reply = driver_call(*connection.pipe, kUnplugRequest, {});
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Result<void> unplug_left_over(IddConnection& connection, const DisplayPlatform& platform) {
  if (!connection.pipe && !driver_present(platform.driver)) return {};
  if (auto connected = connect(connection, platform); !connected) return connected;
  // Windows lists the monitor while the driver presents it; the driver may also hold one that
  // is not shown, so the request goes out either way.
  bool listed = false;
  for (const auto& m : list_monitors(platform.display)) {
    if (!is_virtual_monitor(m)) continue;
    logger().info("unplugging the virtual display left by an earlier run: {}", m.device_name);
    listed = true;
  }
  auto unplugged = unplug(connection);
  if (unplugged) return {};
  connection.pipe.reset();  // the first plug then starts on a new pipe
  if (!listed) {
    // Nothing was left to remove; a driver may well refuse to unplug what it does not have.
    logger().debug("display driver declined the unplug at start: {}", unplugged.error().message());
    return {};
  }
  return unplugged;
}

}  // namespace vantaglide::display
