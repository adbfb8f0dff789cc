// The display driver connection over a real named pipe: this test serves
// \\.\pipe\VantaGlideIdd itself, the way the driver does, and answers each request as the test
// says.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "display/driver_api.h"
#include "display/idd.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_display_api.h"
#include "support/words.h"
#include "util/wide.h"
#include "util/win32.h"

namespace vantaglide::display {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::words;

// What the driver does with one request.
struct Reply {
  Bytes bytes;
};
struct CloseWithoutReply {};
struct NeverReply {};
using Action = std::variant<Reply, CloseWithoutReply, NeverReply>;

// Serves the driver's pipe on a thread of its own: one client at a time, a new pipe instance
// after each one, each request answered by the next scripted action.
class DriverServer {
 public:
  explicit DriverServer(std::deque<Action> actions) : actions_(std::move(actions)) {
    // Created here, so a client that connects right after construction finds the pipe.
    pipe_ = create_instance();
    thread_ = std::thread([this] { serve(); });
  }

  // Stops the server wherever it waits: for a client, or for a request of one still connected.
  ~DriverServer() {
    SetEvent(stop_.get());
    while (!done_) {
      if (HANDLE thread = server_thread_.load()) CancelSynchronousIo(thread);
      Sleep(10);
    }
    thread_.join();
    CloseHandle(server_thread_.load());
  }

  std::vector<Bytes> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }

 private:
  static std::wstring pipe_name() { return wide::from_utf8(kDriverPipeName); }

  static win32::UniqueHandle create_instance() {
    return win32::UniqueHandle(CreateNamedPipeW(pipe_name().c_str(), PIPE_ACCESS_DUPLEX,
                                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                                PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
  }

  bool stopping() { return WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0; }

  void serve() {
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    server_thread_ = self;
    while (pipe_ && !stopping()) {
      if (!ConnectNamedPipe(pipe_.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) break;
      if (stopping()) break;
      {
        std::lock_guard lock(mutex_);
        ++connections_;
      }
      // The next instance exists before this one closes, so a client that reconnects at once
      // always finds the pipe.
      auto next = create_instance();
      serve_client();
      pipe_ = std::move(next);
    }
    done_ = true;
  }

  // Answers requests until the client goes or an action ends the connection.
  void serve_client() {
    for (;;) {
      std::uint8_t buffer[64];
      DWORD n = 0;
      if (stopping() || !ReadFile(pipe_.get(), buffer, sizeof(buffer), &n, nullptr) || n == 0) {
        break;
      }
      Action action = CloseWithoutReply{};
      {
        std::lock_guard lock(mutex_);
        requests_.emplace_back(buffer, buffer + n);
        if (!actions_.empty()) {
          action = std::move(actions_.front());
          actions_.pop_front();
        }
      }
      if (auto* reply = std::get_if<Reply>(&action)) {
        DWORD written = 0;
        WriteFile(pipe_.get(), reply->bytes.data(), static_cast<DWORD>(reply->bytes.size()),
                  &written, nullptr);
        continue;
      }
      if (std::holds_alternative<NeverReply>(action)) {
        // Holds the request unanswered; the client gives up, or the test ends.
        std::uint8_t more[64];
        ReadFile(pipe_.get(), more, sizeof(more), &n, nullptr);
      }
      break;
    }
    DisconnectNamedPipe(pipe_.get());
    pipe_.reset();
  }

  std::mutex mutex_;
  std::deque<Action> actions_;
  std::vector<Bytes> requests_;
  int connections_ = 0;
  win32::UniqueHandle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  win32::UniqueHandle pipe_;
  std::atomic<HANDLE> server_thread_{nullptr};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// This test program's own executable: the server of the pipes the tests serve.
std::string this_program() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return wide::to_utf8_lossy(path);
}

// The system's driver calls, except that the driver counts as installed (SetupAPI under Wine has
// no devices, and the pipe is what these tests are about) and its host is this test program.
class InstalledDriver final : public DriverApi {
 public:
  explicit InstalledDriver(std::unique_ptr<DriverApi> system = served_driver_api(this_program()))
      : system_(std::move(system)) {}
  bool device_interface_present() override { return true; }
  Result<std::unique_ptr<DriverPipe>> open_pipe() override { return system_->open_pipe(); }

 private:
  std::unique_ptr<DriverApi> system_;
};

const Mode kMode{1280, 720, 60};
const Bytes kPlug1280 = words({kPlugRequest, 1280, 720, 60});
const Bytes kUnplug = words({kUnplugRequest});

class DriverPipeTest : public ::testing::Test {
 protected:
  DriverPipeTest() {
    // The desktop shows the virtual monitor as soon as it is asked for; these tests are about
    // the pipe, not the wait for the monitor.
    display_.add(R"(\\.\DISPLAY1)", "Wine Adapter", "Wine Monitor", true, 0, 0, 1920, 1080, 60);
    display_.add(R"(\\.\DISPLAY2)", "VantaGlide Indirect Display", "VantaGlide Virtual Display",
                 false, 1920, 0, 1280, 720, 60);
  }

  Result<void> plug() { return display::plug(connection_, kMode, {display_, driver_, clock_}); }

  testing::FakeDisplayApi display_;
  InstalledDriver driver_;
  testing::FakeClock clock_;
  IddConnection connection_;
};

TEST(DriverInterface, IsNotPresentWithoutTheDriver) {
  EXPECT_FALSE(system_driver_api()->device_interface_present());
  IddConnection connection;
  testing::FakeDisplayApi display;
  testing::FakeClock clock;
  auto driver = system_driver_api();
  auto plugged = display::plug(connection, kMode, {display, *driver, clock});
  ASSERT_FALSE(plugged.has_value());
  EXPECT_EQ(plugged.error().message(), "the VantaGlide display driver is not installed");
}

TEST_F(DriverPipeTest, NoPipeIsAConnectionErrorWithTheSystemsMessage) {
  auto plugged = plug();
  ASSERT_FALSE(plugged.has_value());
  EXPECT_TRUE(plugged.error().message().starts_with("could not connect to the display driver: "))
      << plugged.error().message();
  EXPECT_TRUE(plugged.error().message().ends_with("(error 2)"))
      << plugged.error().message();  // ERROR_FILE_NOT_FOUND
}

// A pipe whose server is not the system folder's driver host (here: this test program, which
// created the name first) is closed before any request; the error names the server.
TEST_F(DriverPipeTest, APipeServedByAnotherProgramHearsNothing) {
  DriverServer server({Reply{words({0})}});
  InstalledDriver real_host(system_driver_api());
  auto plugged = display::plug(connection_, kMode, {display_, real_host, clock_});
  ASSERT_FALSE(plugged.has_value());
  EXPECT_EQ(plugged.error().message(),
            "could not connect to the display driver: the pipe is "
            "served by " +
                this_program() + ", not by the display driver's host");
  Sleep(100);  // a request, had one been sent, would have reached the server by now
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(connection_.pipe, nullptr);
}

TEST_F(DriverPipeTest, PlugAndUnplugRoundTrip) {
  DriverServer server({Reply{words({0})}, Reply{words({1, 0xAAAA})}});
  auto plugged = plug();
  ASSERT_TRUE(plugged.has_value()) << plugged.error().message();
  EXPECT_EQ(connection_.plugged, kMode);
  auto unplugged = unplug(connection_);
  ASSERT_TRUE(unplugged.has_value()) << unplugged.error().message();
  EXPECT_FALSE(connection_.plugged.has_value());
  EXPECT_EQ(server.requests(), (std::vector<Bytes>{kPlug1280, kUnplug}));
  EXPECT_EQ(server.connections(), 1);  // the pipe stays open between requests
}

// At start, a monitor a killed run left behind is unplugged over the pipe the first plug then
// uses; without the driver nothing is asked.
TEST_F(DriverPipeTest, AtStartALeftMonitorIsUnpluggedOverThePipeThatStays) {
  DriverServer server({Reply{words({0})}, Reply{words({0})}});
  auto unplugged = unplug_left_over(connection_, {display_, driver_, clock_});
  ASSERT_TRUE(unplugged.has_value()) << unplugged.error().message();
  ASSERT_TRUE(plug().has_value());
  EXPECT_EQ(server.requests(), (std::vector<Bytes>{kUnplug, kPlug1280}));
  EXPECT_EQ(server.connections(), 1);

  IddConnection none;
  auto driver = system_driver_api();
  EXPECT_TRUE(unplug_left_over(none, {display_, *driver, clock_}).has_value());
  EXPECT_EQ(none.pipe, nullptr);
}

// Each failing reply fails the plug with its text and closes the pipe, so that the next plug
// connects afresh.
TEST_F(DriverPipeTest, FailedRepliesCloseThePipe) {
  struct Case {
    const char* what;
    Action action;
    std::string error;
  };
  const Case cases[] = {
      {"refusal", Reply{words({0x80000005})},
       "display driver refused the request (status 0x80000005)"},
      {"3 bytes", Reply{Bytes{0, 0, 0}}, "display driver sent a short reply"},
      {"pipe closed", CloseWithoutReply{}, "display driver sent a short reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DriverServer server({c.action, Reply{words({0})}});
    auto plugged = plug();
    ASSERT_FALSE(plugged.has_value());
    EXPECT_EQ(plugged.error().message(), c.error);
    EXPECT_EQ(connection_.pipe, nullptr);
    EXPECT_TRUE(plug().has_value());
    connection_ = IddConnection{};
  }
}

// A driver that never answers costs the caller the reply limit, not its worker thread.
TEST_F(DriverPipeTest, DriverThatNeverAnswersIsGivenUpOnAfterTheLimit) {
  DriverServer server({NeverReply{}, Reply{words({0})}});
  const auto start = std::chrono::steady_clock::now();
  auto plugged = plug();
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(plugged.has_value());
  EXPECT_EQ(plugged.error().message(), "display driver reply failed: no answer within 5 seconds");
  EXPECT_GE(waited, kDriverReplyLimit);
  EXPECT_EQ(connection_.pipe, nullptr);
  // The next plug connects afresh and works.
  auto again = plug();
  EXPECT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(server.connections(), 2);
}

// An unplug keeps its pipe even when it fails; after a lost reply that pipe must not read the
// late answer as the reply to the next request, so it refuses further requests instead.
TEST_F(DriverPipeTest, PipeWithALostReplyTakesNoFurtherRequests) {
  DriverServer server({Reply{words({0})}, NeverReply{}, Reply{words({0})}});
  ASSERT_TRUE(plug().has_value());
  auto unplugged = unplug(connection_);
  ASSERT_FALSE(unplugged.has_value());
  EXPECT_EQ(unplugged.error().message(), "display driver reply failed: no answer within 5 seconds");

  auto plugged = plug();
  ASSERT_FALSE(plugged.has_value());
  EXPECT_TRUE(plugged.error().message().starts_with("display driver request failed: "))
      << plugged.error().message();
  auto reconnected = plug();
  EXPECT_TRUE(reconnected.has_value()) << reconnected.error().message();
  EXPECT_EQ(server.connections(), 2);
}

}  // namespace
}  // namespace vantaglide::display
