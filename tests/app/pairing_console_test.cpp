#include "app/pairing_console.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <sstream>

namespace vantaglide::app {
namespace {

using namespace std::chrono_literals;

TEST(PairingConsole, CarPageOfTheServer) {
  struct Case {
    std::string_view base, page;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/car"},
      {" https://connect.example.com/ ", "https://connect.example.com/car"},
      {"wss://h.example:444/ws/host", "https://h.example:444/car"},
      {"ws://127.0.0.1:9000/base/ws/host/", "http://127.0.0.1:9000/base/car"},
  };
  for (const auto& c : cases) EXPECT_EQ(car_page_address(c.base), c.page) << c.base;
}

class PairingConsoleTest : public ::testing::Test {
 protected:
  PairingConsoleTest() {
    auto [sender, receiver] = make_queue<control::HostCommand>();
    commands_.emplace(std::move(receiver));
    console_.emplace(
        io_.get_executor(), std::move(sender), "http://127.0.0.1:8080/car",
        [this](std::string_view line) { printed_ += std::string(line) + "\n"; }, 50ms);
  }
  std::size_t code_requests() {
    std::size_t n = 0;
    while (auto command = commands_->try_pop()) {
      EXPECT_TRUE(std::holds_alternative<control::Pair>(*command));
      ++n;
    }
    return n;
  }

  boost::asio::io_context io_;
  std::optional<control::CommandReceiver> commands_;
  std::string printed_;
  std::optional<PairingConsole> console_;
};

TEST_F(PairingConsoleTest, EachCodeComesWithItsPageAndIsRenewedWhenItExpires) {
  console_->show("123456");
  EXPECT_EQ(printed_,
            "Pairing code (valid 5 min): 123456\n"
            "In your car's browser open http://127.0.0.1:8080/car and enter this code. Press "
            "Enter here for a new code.\n");
  io_.run_one();  // the code's expiry
  EXPECT_EQ(code_requests(), 1u);

  // A code that comes before the last one expires takes over its wait.
  io_.restart();
  console_->show("222222");
  console_->show("333333");
  io_.run();
  EXPECT_EQ(code_requests(), 1u);
}

TEST_F(PairingConsoleTest, EveryEnterAsksForANewCode) {
  std::istringstream terminal("\n\nanything\n");
  console_->answer_enter_presses(terminal);
  EXPECT_EQ(code_requests(), 3u);
  EXPECT_EQ(printed_, "");
}

}  // namespace
}  // namespace vantaglide::app
