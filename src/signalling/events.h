// The two queues around the signalling task: commands (host-to-server messages and reconnect
// requests) from the agent loop, and events from the server to the agent loop.
#pragma once

#include <chrono>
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

// End the signed-in connection and sign in again on a new one. A connection opened after the
// request was made is already the new one and is kept.
struct Reconnect {
  std::chrono::steady_clock::time_point asked_at = std::chrono::steady_clock::now();
  bool operator==(const Reconnect&) const = default;
};

// What the signalling task is asked to do: send a message, or reconnect. Commands are taken
// only while signed in, in the order they were given.
using Command = std::variant<HostToServer, Reconnect>;

using CommandSender = QueueSender<Command>;
using CommandReceiver = QueueReceiver<Command>;
using EventSender = QueueSender<SignalEvent>;
using EventReceiver = QueueReceiver<SignalEvent>;

}  // namespace vantaglide::signalling
