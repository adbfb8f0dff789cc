#include "app/pairing_console.h"

#include <fmt/format.h>

#include "signalling/connection.h"

namespace vantaglide::app {

std::string car_page_address(std::string_view server_address) {
  const std::string_view url = signalling::server_base(server_address);
  std::string page;
  if (url.starts_with("wss://")) {
    page = "https://" + std::string(url.substr(6));
  } else if (url.starts_with("ws://")) {
    page = "http://" + std::string(url.substr(5));
  } else {
    page = std::string(url);
  }
  return page + "/car";
}

PairingConsole::PairingConsole(boost::asio::any_io_executor executor,
                               control::CommandSender commands, std::string car_page, Print print,
                               std::chrono::steady_clock::duration code_lifetime)
    : commands_(std::move(commands)),
      car_page_(std::move(car_page)),
      print_(std::move(print)),
      code_lifetime_(code_lifetime),
      expiry_(std::move(executor)) {}

void PairingConsole::show(const std::string& code) {
  print_(fmt::format("Pairing code (valid 5 min): {}", code));
  print_(fmt::format(
      "In your car's browser open {} and enter this code. Press Enter here for a new code.",
      car_page_));
  // A new code replaces the old one's wait; only the latest code's expiry asks again.
  expiry_.expires_after(code_lifetime_);
  expiry_.async_wait([this](const boost::system::error_code& error) {
    if (!error) ask_for_code();
  });
}

void PairingConsole::enter_pressed() { ask_for_code(); }

void PairingConsole::ask_for_code() { commands_.push(control::Pair{}); }

}  // namespace vantaglide::app
