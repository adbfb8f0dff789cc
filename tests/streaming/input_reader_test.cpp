#include "streaming/input_reader.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>

#include "fakes/fake_data_channel.h"
#include "fakes/recording_event_sink.h"
#include "support/log_capture.h"

namespace vantaglide::streaming {
namespace {

namespace asio = boost::asio;
using input::InputEvent;
using testing::FakeDataChannel;
using Events = std::vector<InputEvent>;

constexpr const char* kWarning =
    "WARN vantaglide_host::rtc_sender: input from a car without input permission is being "
    "ignored car=car-1\n";

class InputReaderTest : public ::testing::Test {
 protected:
  InputReaderTest() {
    auto sink = std::make_unique<testing::RecordingEventSink>();
    events_ = sink.get();
    injector_ = std::make_shared<input::SharedInjector>(std::move(sink));
  }

  // Starts a reader on `channel`; `finished` turns true when it ends.
  void start(const std::shared_ptr<FakeDataChannel>& channel, bool& finished) {
    InputReaderInputs in;
    in.channel = channel;
    in.car_id = "car-1";
    in.injector = injector_;
    in.touch = touch_;
    in.target = target_;
    in.input_allowed = [this](std::string_view car) {
      asked_.push_back(std::string(car));
      if (answers_.empty()) return true;
      bool answer = answers_.front();
      answers_.pop_front();
      return answer;
    };
    in.blocking = io_.get_executor();
    asio::co_spawn(io_, run_input_reader(std::move(in)), [&finished](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
      finished = true;
    });
  }
  // Runs the reader until it waits for the channel again: everything here runs on this thread.
  void pump() {
    io_.restart();
    while (io_.poll() > 0) {
    }
  }
  std::size_t warnings() const {
    std::size_t count = 0;
    for (auto at = log_.text().find(kWarning); at != std::string::npos;
         at = log_.text().find(kWarning, at + 1)) {
      ++count;
    }
    return count;
  }

  asio::io_context io_;
  testing::RecordingEventSink* events_;
  std::shared_ptr<input::SharedInjector> injector_;
  std::shared_ptr<SharedTouchState> touch_ =
      std::make_shared<SharedTouchState>(TouchState::Clock::now());
  std::shared_ptr<video::SharedStreamTarget> target_ =
      std::make_shared<video::SharedStreamTarget>();
  std::deque<bool> answers_;  // the permission, one answer per message; allowed once used up
  std::vector<std::string> asked_;
  testing::LogCapture log_;
};

TEST_F(InputReaderTest, HandlesMessagesInOrderAndLiftsContactsWhenTheChannelCloses) {
  auto channel = std::make_shared<FakeDataChannel>("input");
  channel->receive(R"({"t":"down","id":5,"x":0,"y":0})");  // queued before the reader runs
  bool finished = false;
  start(channel, finished);
  pump();
  channel->receive(R"({"t":"down","id":2,"x":1,"y":1})", true);  // binary frames are JSON too
  channel->receive("garbage");
  channel->receive(R"({"t":"move","id":2,"x":0.5,"y":0.5})");
  pump();
  EXPECT_EQ(events_->take(),
            (Events{input::Down{5, 0, 0}, input::Down{2, 1, 1}, input::Move{2, 0.5f, 0.5f}}));
  EXPECT_FALSE(finished);

  channel->close();
  pump();
  EXPECT_TRUE(finished);
  EXPECT_EQ(events_->take(), (Events{input::Up{2}, input::Up{5}}));
  EXPECT_FALSE(channel->has_notify());  // the reader let go of the channel's callback
  EXPECT_EQ(asked_, std::vector<std::string>(4, "car-1"));
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(InputReaderTest, ContactsHeldStillAreInjectedAgainUntilTheyLift) {
  auto channel = std::make_shared<FakeDataChannel>("input");
  bool finished = false;
  start(channel, finished);
  io_.run_for(3 * kHoldInterval);
  EXPECT_EQ(events_->holds(), 0);  // nothing down, nothing to hold

  channel->receive(R"({"t":"down","id":4,"x":0,"y":0})");
  io_.run_for(3 * kHoldInterval + kHoldInterval / 2);
  EXPECT_GE(events_->holds(), 1);
  EXPECT_LE(events_->holds(), 3);

  channel->receive(R"({"t":"up","id":4})");
  pump();
  const int held = events_->holds();
  io_.run_for(3 * kHoldInterval);
  EXPECT_EQ(events_->holds(), held);
  EXPECT_EQ(events_->take(), (Events{input::Down{4, 0, 0}, input::Up{4}}));
  channel->close();
  pump();
  EXPECT_TRUE(finished);
}

TEST_F(InputReaderTest, PermissionIsAskedForEveryMessageAndRefusalWarnsOncePerChannel) {
  auto channel = std::make_shared<FakeDataChannel>("input");
  bool finished = false;
  start(channel, finished);
  answers_ = {true, false, false, true};
  channel->receive(R"({"t":"down","id":1,"x":0,"y":0})");
  channel->receive(R"({"t":"down","id":6,"x":0,"y":0})");  // refused: lifts 1
  channel->receive(R"({"t":"up","id":1})");                // refused: nothing left to lift
  channel->receive(R"({"t":"down","id":6,"x":0,"y":0})");  // allowed again
  pump();
  EXPECT_EQ(events_->take(), (Events{input::Down{1, 0, 0}, input::Up{1}, input::Down{6, 0, 0}}));
  EXPECT_EQ(warnings(), 1u);

  answers_ = {false};
  channel->receive(R"({"t":"up","id":6})");
  pump();
  EXPECT_EQ(events_->take(), Events{input::Up{6}});
  EXPECT_EQ(warnings(), 1u);

  // A second "input" channel of the same session has its own warning.
  auto second = std::make_shared<FakeDataChannel>("input");
  bool second_finished = false;
  start(second, second_finished);
  answers_ = {false};
  second->receive(R"({"t":"up","id":6})");
  pump();
  EXPECT_EQ(warnings(), 2u);
}

// The stream's rectangle is read for every message: none before the stream has opened, then
// the monitor it opened on, then wherever a refresh found that monitor.
TEST_F(InputReaderTest, EveryMessageLandsOnTheStreamsTargetAsItIsThen) {
  auto channel = std::make_shared<FakeDataChannel>("input");
  bool finished = false;
  start(channel, finished);
  channel->receive(R"({"t":"down","id":1,"x":0,"y":0})");
  pump();

  display::Monitor monitor;
  monitor.device_name = R"(\\.\DISPLAY7)";
  monitor.index = 2;
  monitor.x = 2560;
  monitor.width = 1280;
  monitor.height = 720;
  target_->set(*video::resolve_stream_target(std::vector{monitor}, display::MonitorIndex{2},
                                             display::ConfiguredDisplay::VirtualDisplay,
                                             {1280, 720, 30}));
  channel->receive(R"({"t":"move","id":1,"x":0,"y":0})");
  pump();
  monitor.x = -1280;
  monitor.y = 100;
  target_->refresh(std::vector{monitor});
  channel->receive(R"({"t":"move","id":1,"x":1,"y":1})");
  channel->receive(R"({"t":"scroll","dx":0,"dy":120})");
  pump();

  using Area = std::optional<input::TouchArea>;
  EXPECT_EQ(events_->take_areas(),
            (std::vector<Area>{std::nullopt, input::TouchArea{2560, 0, 1280, 720},
                               input::TouchArea{-1280, 100, 1280, 720},
                               input::TouchArea{-1280, 100, 1280, 720}}));
}

TEST_F(InputReaderTest, EndsWhenTheSessionLetsGoOfTheChannel) {
  auto channel = std::make_shared<FakeDataChannel>("input");
  bool finished = false;
  start(channel, finished);
  channel->receive(R"({"t":"down","id":0,"x":0,"y":0})");
  pump();
  events_->take();
  channel.reset();
  pump();
  EXPECT_TRUE(finished);
  EXPECT_EQ(events_->take(), Events{input::Up{0}});
  EXPECT_TRUE(touch_->active_ids().empty());
}

}  // namespace
}  // namespace vantaglide::streaming
