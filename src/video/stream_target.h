// What one stream shows: the monitor it captures with that monitor's place on the desktop, the
// size its pictures are encoded at, and the display mode it was chosen under. Resolved once
// when the stream opens and kept with the stream, so the car's touches land on the picture the
// car sees whatever the tray or another car does to the display choice meanwhile; only a change
// of the desktop's layout refreshes it.
#pragma once

#include <mutex>
#include <optional>
#include <span>

#include "display/mode.h"
#include "display/monitor_choice.h"
#include "display/monitors.h"
#include "util/error.h"
#include "video/picture_size.h"

namespace vantaglide::video {

struct StreamTarget {
  display::Monitor monitor;  // the captured monitor as the last look at the desktop found it
  display::Mode viewport;    // the car's video area, which the pictures are fitted into
  PictureSize encoded;       // fit_within(the monitor's size, the viewport)
  // What MonitorConfigured stood for when the stream opened: the virtual display or the primary.
  display::ConfiguredDisplay display = display::ConfiguredDisplay::Primary;
  bool operator==(const StreamTarget&) const = default;
};

// The target of a stream about to open: the monitor `choice` designates among `monitors`, the
// encoded size for `viewport`. The error is select_monitor's, for the "stream ended" line.
Result<StreamTarget> resolve_stream_target(std::span<const display::Monitor> monitors,
                                           const display::MonitorChoice& choice,
                                           display::ConfiguredDisplay configured,
                                           display::Mode viewport);

// `target` after the desktop's layout changed: its monitor found again by device name (the name
// the capture follows), with its new place and size and the encoded size fitted again; none
// when that monitor has left the desktop.
std::optional<StreamTarget> refresh_stream_target(std::span<const display::Monitor> monitors,
                                                  const StreamTarget& target);

// A stream's target, shared by its session, its video sender and its input readers. Any thread
// may call it: the input reader reads it on a blocking worker for every message, the refresh
// writes it on another. It takes no other lock inside its own.
class SharedStreamTarget {
 public:
  // The target now: none until the stream has opened, and while its monitor is away.
  std::optional<StreamTarget> current() const;
  // The target the stream opened with.
  void set(StreamTarget target);
  // Looks for the target's monitor in `monitors` (see refresh_stream_target); true when what
  // current() gives has changed. Logs where the stream went. Nothing before the stream opened.
  bool refresh(std::span<const display::Monitor> monitors);

 private:
  mutable std::mutex mutex_;
  std::optional<StreamTarget> target_;  // the last one found; kept while its monitor is away
  bool away_ = false;
};

}  // namespace vantaglide::video
