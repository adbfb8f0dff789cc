// The agent loop: the host's dispatcher. It takes the signalling task's events and the
// commands of the tray, the console, the schedules and background work one at a time, acts
// on each to its end, and publishes the host's status after each: it shows pairing codes,
// adds paired cars to the allow-list, hands each listed car's signals to its session (which
// answers the car itself), closes sessions of cars that went offline, passes on ICE servers,
// pauses, saves the settings, starts the update and driver actions and ends on Quit.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/allow_list.h"
#include "control/host_command.h"
#include "control/host_status.h"
#include "shell/settings.h"
#include "signalling/events.h"
#include "streaming/car_sessions.h"

namespace vantaglide::app {

// The work that commands start beyond the sessions and the signalling. Each start function
// returns at once and calls `done` on some thread when its work is over; the others block
// and run on the blocking workers.
struct HostActions {
  // A check for a newer program version; `from_user` tells every outcome in a box.
  std::function<void(bool from_user, std::function<void()> done)> check_for_updates;
  // The box for a check asked for while one runs.
  std::function<void()> tell_update_check_running;
  // The tray's driver item; `done` says whether a driver was installed.
  std::function<void(std::function<void(bool installed)> done)> driver_action;
  std::function<bool()> driver_present;
  std::function<bool()> newer_driver_published;
};

struct AgentContext {
  std::unique_ptr<streaming::CarSessions> sessions;  // fed by the loop alone
  signalling::CommandSender signalling;
  SharedAllowList& allow_list;  // the process's one list; outlives the loop
  settings::Settings& settings;
  control::StatusBoard& status;    // the loop is its only writer
  control::CommandSender reports;  // into the loop's own queue, for work it starts
  boost::asio::any_io_executor blocking;
  // Shows a pairing code to the user (a message box, or a console line without a tray).
  std::function<void(const std::string& code)> show_pair_code;
  HostActions actions;
  // Told when the agent begins to stop, before it closes the sessions.
  std::function<void()> stopping;
  bool with_input = false;  // cars paired during this run may also send input
};

// Runs until Quit, or until the event queue ends (the signalling task has stopped). Each
// event or command is handled to its end, waits included, before the next is looked at; a
// car's signals and its going offline are only handed to that car's strand, so no car waits
// for another. On Quit every car session is closed (which also unplugs the virtual monitor)
// before it returns. Run it on a strand.
boost::asio::awaitable<void> run_agent(AgentContext context, signalling::EventReceiver events,
                                       control::CommandReceiver commands);

// Whether a car id from the server can go into cars.txt: 1 to 256 bytes, with no white space
// (which would split its line, or add an "input" grant for another car) and no control
// characters.
bool is_usable_car_id(std::string_view car_id);

}  // namespace vantaglide::app
