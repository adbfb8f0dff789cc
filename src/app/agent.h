// The agent loop: the host's dispatcher. It takes the signalling task's events one at a
// time and acts on them: shows pairing codes, adds paired cars to the allow-list, hands
// each listed car's signals to its session and queues the replies, closes sessions of cars
// that went offline, passes on ICE servers, keeps the online flag for the tray, and closes
// every stream when the tray asks for it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/allow_list.h"
#include "signalling/events.h"
#include "streaming/car_sessions.h"

namespace vantaglide::app {

struct AgentContext {
  std::unique_ptr<streaming::CarSessions> sessions;  // the loop is their only caller
  signalling::CommandSender commands;
  SharedAllowList& allow_list;  // the process's one list; outlives the loop
  // Shows a pairing code to the user (a message box, or a console line without a tray).
  std::function<void(const std::string& code)> show_pair_code;
  bool with_input = false;  // cars paired during this run may also send input
};

// How often close_all_requested is read. Tests shorten it.
struct AgentTimings {
  std::chrono::milliseconds check_period{500};
};

// Runs until the event queue ends. Each event or tick is handled to its end, waits
// included, before the next is looked at. Run it on a strand.
boost::asio::awaitable<void> run_agent(AgentContext context, signalling::EventReceiver events,
                                       AgentTimings timings = {});

// Whether a car id from the server can go into cars.txt: 1 to 256 bytes, with no white space
// (which would split its line, or add an "input" grant for another car) and no control
// characters.
bool is_usable_car_id(std::string_view car_id);

}  // namespace vantaglide::app
