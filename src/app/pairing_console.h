// Pairing from a terminal (--pair): each code is printed with the address of the car page it
// is typed into, and a new code is asked for when the old one expires or when Enter is
// pressed, so a pairing never waits on a restart of the agent.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "control/host_command.h"

namespace vantaglide::app {

// The car page of the server at this base address (VANTAGLIDE_URL): its http(s) form
// followed by "/car". The reference server serves the page beside its WebSocket.
std::string car_page_address(std::string_view server_address);

class PairingConsole {
 public:
  using Print = std::function<void(std::string_view line)>;

  // Codes live this long on the server.
  static constexpr std::chrono::minutes kCodeLifetime{5};

  PairingConsole(boost::asio::any_io_executor executor, control::CommandSender commands,
                 std::string car_page, Print print,
                 std::chrono::steady_clock::duration code_lifetime = kCodeLifetime);

  // Prints the code and where it goes, and asks for a new one when it expires. Called by the
  // agent loop, one code at a time.
  void show(const std::string& code);

  // Enter was pressed: asks for a new code. Called on the console reader's executor.
  void enter_pressed();

 private:
  void ask_for_code();

  control::CommandSender commands_;
  std::string car_page_;
  Print print_;
  std::chrono::steady_clock::duration code_lifetime_;
  boost::asio::steady_timer expiry_;
};

}  // namespace vantaglide::app
