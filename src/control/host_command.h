// What the user asks of the agent, from the tray or the console, and what the agent's own
// background work reports back to it. Every item goes into the agent loop's one command
// queue; the loop alone acts on them, one at a time.
#pragma once

#include <string>
#include <variant>

#include "util/async_queue.h"

namespace vantaglide::control {

// Pausing refuses new offers and closes every stream; resuming accepts offers again.
struct SetPaused {
  bool paused = false;
  bool operator==(const SetPaused&) const = default;
};
// Sign in to the server again on a new connection.
struct Reconnect {
  bool operator==(const Reconnect&) const = default;
};
// Ask the server for a pairing code.
struct Pair {
  bool operator==(const Pair&) const = default;
};
// Duplicate (false) or extend onto the virtual monitor (true); saved, and applied from the
// next stream on.
struct SetDisplayMode {
  bool extend = false;
  bool operator==(const SetDisplayMode&) const = default;
};
// Whether every paired car may send input; saved.
struct SetTouchForAll {
  bool allowed = false;
  bool operator==(const SetTouchForAll&) const = default;
};
// Look for a newer version of the program and install it: asked by the user (every outcome
// is told in a box) or by the schedule (silent).
struct CheckForUpdates {
  bool from_user = true;
  bool operator==(const CheckForUpdates&) const = default;
};
// Look for a newer display driver, or the driver itself, and offer to install it.
struct DriverAction {
  bool operator==(const DriverAction&) const = default;
};
// End the agent.
struct Quit {
  bool operator==(const Quit&) const = default;
};

// Reports of the system, of the schedule and of background work.
struct DisplayDevicesChanged {  // a display device came or went: look for the driver again
  bool operator==(const DisplayDevicesChanged&) const = default;
};
struct DisplayChanged {  // the desktop's layout changed: the streams follow their monitors
  bool operator==(const DisplayChanged&) const = default;
};
struct DriverSeen {  // a display preparation looked for the driver
  bool present = false;
  bool operator==(const DriverSeen&) const = default;
};
struct LookForDriverUpdate {  // the schedule's look for a newer published driver
  bool operator==(const LookForDriverUpdate&) const = default;
};
struct DriverActionEnded {  // the driver item's work is over
  bool installed = false;   // a driver was installed or updated
  bool operator==(const DriverActionEnded&) const = default;
};
struct UpdateCheckEnded {
  bool operator==(const UpdateCheckEnded&) const = default;
};
struct UpdatePending {  // this version is downloaded and installs once no car streams
  std::string version;
  bool operator==(const UpdatePending&) const = default;
};
struct SessionsChanged {  // a car's session began or ended: publish how many cars stream
  bool operator==(const SessionsChanged&) const = default;
};

using HostCommand = std::variant<SetPaused, Reconnect, Pair, SetDisplayMode, SetTouchForAll,
                                 CheckForUpdates, DriverAction, Quit, DisplayDevicesChanged,
                                 DisplayChanged, DriverSeen, LookForDriverUpdate, DriverActionEnded,
                                 UpdateCheckEnded, UpdatePending, SessionsChanged>;

using CommandSender = QueueSender<HostCommand>;
using CommandReceiver = QueueReceiver<HostCommand>;

}  // namespace vantaglide::control
