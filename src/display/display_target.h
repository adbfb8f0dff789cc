// Display preparation for the car sessions: for each viewport a car reports, either plug the
// virtual monitor in at the car's size (extend mode with the driver present) or unplug it and,
// with --match-viewport, copy the car's size onto the real monitor being streamed.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <string>

#include "display/display_platform.h"
#include "display/idd.h"
#include "display/mode.h"
#include "display/monitor_choice.h"
#include "util/error.h"

namespace vantaglide::display {

// One per process. Calls on one target never overlap: the caller holds it for the whole call.
struct DisplayTarget {
  DisplayTarget(boost::asio::any_io_executor blocking, MonitorChoice choice, bool match_viewport,
                DisplayPlatform platform, std::function<bool()> extend_mode,
                std::function<void(bool)> driver_seen)
      : blocking(std::move(blocking)),
        choice(std::move(choice)),
        match_viewport(match_viewport),
        platform(platform),
        extend_mode(std::move(extend_mode)),
        driver_seen(std::move(driver_seen)) {}

  boost::asio::any_io_executor blocking;  // the runtime's blocking workers
  MonitorChoice choice;                   // from --monitor; Configured without it
  bool match_viewport = false;
  DisplayPlatform platform;
  std::function<bool()> extend_mode;      // the display mode setting, read at each preparation
  std::function<void(bool)> driver_seen;  // told whether the driver was there, each time
  // What MonitorConfigured stands for since the last preparation: the virtual display while it
  // is plugged in, else the primary monitor. A stream opens on it; its touches follow the stream.
  std::atomic<ConfiguredDisplay> prepared{ConfiguredDisplay::Primary};
  // Empty while blocking work holds it: the connection travels with the worker.
  IddConnection connection;
};

// Looks for the driver (and tells driver_seen), then plugs the virtual monitor at `viewport`
// (extend mode with the driver present), or unplugs it and, with --match-viewport, switches the
// chosen real monitor to `viewport`. All display and driver calls run on the blocking workers; the
// awaiting coroutine resumes on its own executor. The error text is for the "plug failed" log line.
boost::asio::awaitable<Result<void>> prepare_display(DisplayTarget& target, Mode viewport);

// Unplugs the virtual monitor on a blocking worker. A real monitor that --match-viewport changed
// keeps its new mode.
boost::asio::awaitable<Result<void>> release_display(DisplayTarget& target);

// At start, before any car streams: unplugs a virtual monitor an earlier run left behind, on a
// blocking worker (see unplug_left_over). The connection it opens stays with the target.
boost::asio::awaitable<Result<void>> unplug_left_over(DisplayTarget& target);

}  // namespace vantaglide::display
