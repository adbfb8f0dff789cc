#include "app/pairing_console.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string_view>

#include "app/console_input.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vantaglide::app {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// A pipe standing in for the terminal: what is written to it is what the user typed.
class Terminal {
 public:
  Terminal() {
#ifdef _WIN32
    HANDLE read = nullptr, write = nullptr;
    EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    read_ = reinterpret_cast<InputHandle>(read);
    write_ = reinterpret_cast<InputHandle>(write);
#else
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    read_ = ends[0];
    write_ = ends[1];
#endif
  }
  ~Terminal() {
    close_writer();
    close(read_);
  }
  void type(std::string_view text) {
#ifdef _WIN32
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(write_), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
#else
    EXPECT_EQ(::write(static_cast<int>(write_), text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
#endif
  }
  void close_writer() {
    close(write_);
    write_ = -1;
  }
  InputHandle input() const { return read_; }

 private:
  static void close(InputHandle end) {
    if (end == -1) return;
#ifdef _WIN32
    CloseHandle(reinterpret_cast<HANDLE>(end));
#else
    ::close(static_cast<int>(end));
#endif
  }
  InputHandle read_ = -1, write_ = -1;
};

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

// Each line typed asks for a code; the reader ends with its input, or when the agent stops
// while it waits for a line that never comes.
TEST_F(PairingConsoleTest, EveryEnterAsksForANewCodeUntilTheInputEndsOrTheAgentStops) {
  for (bool input_ends : {true, false}) {
    Terminal terminal;
    terminal.type("\n\nanything\n");
    if (input_ends) terminal.close_writer();
    bool returned = false;
    auto reader = [&]() -> asio::awaitable<void> {
      using namespace asio::experimental::awaitable_operators;
      asio::steady_timer stop(io_, input_ends ? 20s : 300ms);
      co_await (answer_lines(terminal.input(), [this] { console_->enter_pressed(); }) ||
                stop.async_wait(asio::use_awaitable));
      returned = true;
    };
    io_.restart();
    asio::co_spawn(io_, reader(), asio::detached);
    io_.run_for(10s);
    EXPECT_TRUE(returned) << "input_ends=" << input_ends;
    EXPECT_EQ(code_requests(), 3u) << "input_ends=" << input_ends;
  }
  EXPECT_EQ(printed_, "");
}

}  // namespace
}  // namespace vantaglide::app
