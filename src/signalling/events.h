// The two queues around the signalling task: commands (host-to-server messages) from the
// agent loop, the tray and start-up, and events from the server to the agent loop.
#pragma once

#include <variant>

#include "signalling/messages.h"
#include "util/async_queue.h"

namespace vantaglide::signalling {

// The server answered "ready": the connection is signed in.
struct Connected {};
// A connection attempt ended, for whatever reason; the next one follows after a delay.
struct Disconnected {};

// A server message (never "challenge", "ready" or "error", which the connection handles
// itself), or a change of the connection.
using SignalEvent = std::variant<ServerToHost, Connected, Disconnected>;

using CommandSender = QueueSender<HostToServer>;
using CommandReceiver = QueueReceiver<HostToServer>;
using EventSender = QueueSender<SignalEvent>;
using EventReceiver = QueueReceiver<SignalEvent>;

}  // namespace vantaglide::signalling
