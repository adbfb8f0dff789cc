#include "streaming/streaming_state.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "fakes/fake_data_channel.h"
#include "fakes/fake_peer_connection.h"
#include "fakes/fake_video.h"
#include "fakes/recording_event_sink.h"
#include "signalling/messages.h"
#include "support/coroutines.h"
#include "support/log_capture.h"
#include "support/relayed_signal.h"

namespace vantaglide::streaming {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakePeerConnection;
using testing::FakePeerFactory;
using testing::FakeVideoLog;

class StreamingStateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (state_) run(state_->close_all());
    io_.run_for(50ms);
  }

  StreamingState& state() {
    if (!state_) {
      StreamingDependencies deps;
      deps.peers = peers_.factory();
      deps.video = [this](display::Mode mode, std::uint32_t kbps) -> Result<video::VideoPipeline> {
        opened_.push_back({mode, kbps});
        if (video_error_) return fail(*video_error_);
        auto log = std::make_shared<FakeVideoLog>();
        video_logs_.push_back(log);
        return video::VideoPipeline{std::make_unique<testing::FakeFrameSource>(log),
                                    std::make_unique<testing::FakeEncoder>(log),
                                    {},
                                    {}};
      };
      deps.display.prepare = [this](display::Mode mode) -> asio::awaitable<Result<void>> {
        prepared_.push_back(mode);
        max_plugging_ = std::max(max_plugging_, ++plugging_);
        if (hold_plugs_) {
          // A driver that takes 10 s to plug the monitor in, unless the test opens the gate.
          gate_.expires_after(10s);
          co_await gate_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        --plugging_;
        plugged_.push_back(mode);
        if (plug_error_) co_return fail(*plug_error_);
        co_return Result<void>{};
      };
      deps.display.release = [this]() -> asio::awaitable<Result<void>> {
        ++released_;
        co_return Result<void>{};
      };
      deps.tasks = io_.get_executor();
      deps.blocking = blocking_.get_executor();
      deps.local_address = [] { return std::string("127.0.0.1"); };
      deps.gathering_limit = gathering_limit_;
      state_ = std::make_unique<StreamingState>(std::move(deps), "stun:stun.example.test:3478");
      state_->set_outputs(SessionOutputs{
          .send =
              [this](const std::string& car, signalling::HostSignal signal) {
                std::lock_guard lock(sent_mutex_);
                sent_.emplace_back(car, signalling::to_json(signal));
              },
          .sessions_changed = [this] { ++sessions_changed_; },
      });
    }
    return *state_;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return testing::run_on(io_, std::move(task));
  }
  // Hands a payload to the car's session without waiting for it to be handled.
  void queue_signal(const std::string& car, const char* payload) {
    state().handle_signal(car, testing::relayed_signal(car, payload));
  }
  // Pumps the runtime until `condition` holds or two seconds pass.
  bool pump_until(const std::function<bool()>& condition) {
    for (int i = 0; i < 400 && !condition(); ++i) {
      io_.restart();
      io_.run_for(5ms);
    }
    return condition();
  }

  // Hands one payload, read as the server relays it, to the car's session and waits until the
  // car has handled it; what the session sent the car meanwhile.
  std::vector<json> signal(const std::string& car, const char* payload) {
    const std::size_t before = sent_count();
    state().handle_signal(car, testing::relayed_signal(car, payload));
    run(state().settled());
    std::vector<json> replies;
    std::lock_guard lock(sent_mutex_);
    for (std::size_t i = before; i < sent_.size(); ++i) {
      EXPECT_EQ(sent_[i].first, car);
      replies.push_back(json::parse(sent_[i].second));
    }
    return replies;
  }
  void close_car(const std::string& car) {
    state().close_car(car);
    run(state().settled());
  }
  std::size_t sent_count() {
    std::lock_guard lock(sent_mutex_);
    return sent_.size();
  }
  std::vector<json> offer(const std::string& car) {
    return signal(car, R"({"kind":"offer","sdp":"v=0\r\ncar offer\r\n"})");
  }
  FakePeerConnection& peer(std::size_t i) { return *peers_.made.at(i); }
  void connect(std::size_t i) { peer(i).events.state_changed(rtc::PeerState::Connected); }
  std::string lines() { return log_.text(); }

  asio::io_context io_;
  asio::thread_pool blocking_{1};
  FakePeerFactory peers_;
  std::optional<std::string> video_error_;
  std::optional<std::string> plug_error_;
  std::chrono::milliseconds gathering_limit_{4000};
  std::vector<std::pair<display::Mode, std::uint32_t>> opened_;
  std::vector<std::shared_ptr<FakeVideoLog>> video_logs_;
  std::vector<display::Mode> prepared_;  // plugs begun
  std::vector<display::Mode> plugged_;   // plugs ended
  bool hold_plugs_ = false;
  asio::steady_timer gate_{io_};
  int plugging_ = 0;
  int max_plugging_ = 0;
  int released_ = 0;
  std::mutex sent_mutex_;
  std::vector<std::pair<std::string, std::string>> sent_;  // car, payload as written
  std::atomic<int> sessions_changed_{0};
  testing::LogCapture log_;
  std::unique_ptr<StreamingState> state_;
};

TEST_F(StreamingStateTest, AnOfferIsAnsweredAndStreamsOnceConnected) {
  auto replies = offer("car-1");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], json::parse(R"({"kind":"answer","sdp":"v=0\r\nfake answer\r\n"})"));
  EXPECT_EQ(peer(0).offers, std::vector<std::string>{"v=0\r\ncar offer\r\n"});
  EXPECT_EQ(peer(0).settings.bind_address, "127.0.0.1");
  ASSERT_EQ(peer(0).settings.ice_servers.size(), 1u);
  EXPECT_EQ(peer(0).settings.ice_servers[0].urls,
            std::vector<std::string>{"stun:stun.example.test:3478"});
  EXPECT_EQ(state().session_count(), 1u);
  EXPECT_TRUE(opened_.empty());  // nothing is captured before the connection is up

  peer(0).events.state_changed(rtc::PeerState::Connecting);
  connect(0);
  ASSERT_TRUE(pump_until([&] { return peer(0).sample_count() >= 3; }));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].first, (display::Mode{1280, 720, 30}));  // no viewport: the default
  EXPECT_EQ(opened_[0].second, 12000u);
  EXPECT_EQ(peer(0).durations[0], 33333333ns);
  EXPECT_NE(lines().find("INFO vantaglide_host::rtc_sender: peer connection: connecting"),
            std::string::npos);
  EXPECT_NE(lines().find("INFO vantaglide_host::rtc_sender: peer connection: connected"),
            std::string::npos);
}

TEST_F(StreamingStateTest, ViewportSetsTheNextSessionsModeAndPreparesTheDisplay) {
  state().set_starting_bitrate(8000);
  EXPECT_TRUE(signal("car-1", R"({"kind":"viewport","w":1921,"h":1081,"fps":90})").empty());
  EXPECT_EQ(prepared_, (std::vector<display::Mode>{display::Mode{1920, 1080, 60}}));
  EXPECT_NE(lines().find("INFO vantaglide_host::rtc_sender: car viewport mode=1920x1080@60\n"),
            std::string::npos);
  signal("car-1", R"({"kind":"viewport","w":319,"h":1080,"fps":30})");  // refused silently
  EXPECT_EQ(prepared_.size(), 1u);
  plug_error_ = "the VantaGlide display driver is not installed";
  signal("car-1", R"({"kind":"viewport","w":1280,"h":800,"fps":60})");
  EXPECT_NE(
      lines().find("WARN vantaglide_host::rtc_sender: plug failed: the VantaGlide display driver "
                   "is not installed"),
      std::string::npos);
  EXPECT_EQ(state().viewport("car-1"), (display::Mode{1280, 800, 60}));  // stays stored

  offer("car-1");
  connect(0);
  ASSERT_TRUE(pump_until([&] { return peer(0).sample_count() >= 2; }));
  EXPECT_EQ(opened_[0].first, (display::Mode{1280, 800, 60}));
  EXPECT_EQ(opened_[0].second, 8000u);
  EXPECT_EQ(peer(0).durations[0], 16666666ns);
}

// A starting bitrate no stream can run at is brought into range once, with a warning, so the
// encoder is never built with a value it refuses.
// One display target serves every car: while one car's plug waits for the driver, the next
// car's plug waits its turn instead of reaching the target at the same time, a car's stream
// opens only once the display has done what was asked before its answer, and the cars'
// signalling goes on meanwhile.
TEST_F(StreamingStateTest, CarsTakeTheDisplayInTurnWhileTheirSignallingGoesOn) {
  hold_plugs_ = true;
  state();
  queue_signal("car-a", R"({"kind":"viewport","w":1920,"h":1080,"fps":60})");
  queue_signal("car-b", R"({"kind":"viewport","w":1280,"h":800,"fps":30})");
  queue_signal("car-b", R"({"kind":"offer","sdp":"v=0\r\ncar offer\r\n"})");
  ASSERT_TRUE(pump_until([&] { return sent_count() == 1; }));  // car B's answer
  EXPECT_EQ(prepared_, std::vector<display::Mode>{display::Mode(1920, 1080, 60)});
  connect(0);
  pump_until([&] { return !opened_.empty(); });
  EXPECT_TRUE(opened_.empty());  // car A's plug still holds the display, and car B's is next

  gate_.cancel();  // car A's plug is done; car B's begins
  ASSERT_TRUE(pump_until([&] { return prepared_.size() == 2; }));
  EXPECT_TRUE(opened_.empty());
  gate_.cancel();
  ASSERT_TRUE(pump_until([&] { return !opened_.empty(); }));
  EXPECT_EQ(plugged_, (std::vector<display::Mode>{{1920, 1080, 60}, {1280, 800, 30}}));
  EXPECT_EQ(opened_[0].first, (display::Mode{1280, 800, 30}));
  EXPECT_EQ(max_plugging_, 1);
}

TEST_F(StreamingStateTest, StartingBitrateOutsideTheStreamRangeIsBroughtIntoIt) {
  state().set_starting_bitrate(2'000'000);
  EXPECT_NE(lines().find("WARN vantaglide_host::rtc_sender: bitrate 2000000 kbps is outside what a "
                         "stream runs at (1000..20000 kbps); starting at 20000 kbps\n"),
            std::string::npos);
  offer("car-1");
  connect(0);
  ASSERT_TRUE(pump_until([&] { return peer(0).sample_count() >= 1; }));
  EXPECT_EQ(opened_[0].second, 20000u);

  state().set_starting_bitrate(500);
  EXPECT_NE(lines().find("starting at 1000 kbps"), std::string::npos);
}

TEST_F(StreamingStateTest, ASecondOfferReplacesTheSession) {
  offer("car-1");
  connect(0);
  ASSERT_TRUE(pump_until([&] { return peer(0).sample_count() >= 1; }));
  offer("car-1");
  EXPECT_TRUE(peer(0).closed());
  EXPECT_FALSE(peer(1).closed());
  EXPECT_EQ(state().session_count(), 1u);
  EXPECT_EQ(state().session_cars(), std::vector<std::string>{"car-1"});
  EXPECT_EQ(sessions_changed_, 3);  // made, ended, made again: the status is told each time
  // The first stream's encode thread ends and drops its capture and encoder.
  ASSERT_TRUE(pump_until(
      [&] { return video_logs_[0]->source_destroyed && video_logs_[0]->encoder_destroyed; }));
  connect(1);
  ASSERT_TRUE(pump_until([&] { return peer(1).sample_count() >= 1; }));
}

TEST_F(StreamingStateTest, FailedOrPausedOffersLeaveNoSession) {
  state().set_paused(true);
  EXPECT_TRUE(offer("car-1").empty());
  EXPECT_NE(lines().find("INFO vantaglide_host::rtc_sender: ignoring offer: streaming is paused"),
            std::string::npos);
  EXPECT_TRUE(peers_.made.empty());
  EXPECT_TRUE(
      signal(
          "car-1",
          R"({"kind":"ice","candidate":{"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host"}})")
          .empty());
  state().set_paused(false);

  EXPECT_TRUE(signal("car-1", R"({"kind":"offer","sdp":5})").empty());
  EXPECT_TRUE(peers_.made.empty());

  peers_.script.fail_answer = true;
  EXPECT_TRUE(offer("car-1").empty());
  EXPECT_NE(
      lines().find(
          "WARN vantaglide_host::rtc_sender: offer failed: set-remote-description: bad offer"),
      std::string::npos);
  EXPECT_TRUE(peer(0).closed());
  // Nothing of the failed offer is kept. The last reference may go with a blocking worker's
  // task, after the reply.
  EXPECT_TRUE(pump_until([&] {
    std::lock_guard lock(peer(0).mutex);
    return peer(0).destroyed;
  }));

  peers_.script.fail_answer = false;
  peers_.script.payload_type = std::nullopt;
  EXPECT_TRUE(offer("car-1").empty());
  EXPECT_NE(lines().find("offer failed: no negotiated codec"), std::string::npos);

  peers_.script.payload_type = 102;
  peers_.script.local_description = std::nullopt;
  EXPECT_TRUE(offer("car-1").empty());
  EXPECT_NE(lines().find("offer failed: no local description"), std::string::npos);
  EXPECT_TRUE(state().session_cars().empty());
  EXPECT_EQ(state().session_count(), 0u);
}

TEST_F(StreamingStateTest, AnswersAfterTheGatheringLimitWhenGatheringNeverEnds) {
  peers_.script.complete_gathering = false;
  gathering_limit_ = 100ms;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(offer("car-1").size(), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
}

// The car trickles its candidates right behind its offer; they wait for the offer's answer
// (its gathering takes a while here) instead of finding no session and being dropped.
TEST_F(StreamingStateTest, ACarsCandidatesWaitForItsOfferToBeAnswered) {
  peers_.script.complete_gathering = false;
  gathering_limit_ = 200ms;
  state();
  queue_signal("car-1", R"({"kind":"offer","sdp":"v=0\r\ncar offer\r\n"})");
  queue_signal(
      "car-1",
      R"({"kind":"ice","candidate":{"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host"}})");
  run(state().settled());
  ASSERT_EQ(sent_count(), 1u);
  std::lock_guard lock(peer(0).mutex);
  EXPECT_EQ(peer(0).candidates.size(), 1u);
}

TEST_F(StreamingStateTest, Candidates) {
  signal("car-1",
         R"({"kind":"ice","candidate":{"candidate":"candidate:1"}})");  // no session: dropped
  offer("car-1");
  signal("car-1", R"({"kind":"ice","candidate":null})");
  signal("car-1", R"({"kind":"ice"})");
  EXPECT_TRUE(peer(0).candidates.empty());
  signal("car-1", R"({"kind":"ice","candidate":{"sdpMid":"0"}})");
  EXPECT_NE(
      lines().find("WARN vantaglide_host::rtc_sender: bad candidate: missing field `candidate`"),
      std::string::npos);
  signal(
      "car-1",
      R"({"kind":"ice","candidate":{"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host","sdpMid":"0","sdpMLineIndex":0}})");
  ASSERT_EQ(peer(0).candidates.size(), 1u);
  EXPECT_EQ(peer(0).candidates[0].sdp_mline_index, 0);
}

TEST_F(StreamingStateTest, KeyframeRequestsReachTheEncoder) {
  offer("car-1");
  connect(0);
  ASSERT_TRUE(pump_until([&] { return peer(0).sample_count() >= 1; }));
  signal("car-1", R"({"kind":"keyframe"})");
  ASSERT_TRUE(pump_until([&] {
    auto calls = video_logs_[0]->snapshot();
    return std::count(calls.begin(), calls.end(), "keyframe") == 1;
  }));
  peer(0).events.keyframe_requested();  // a PLI from the car
  ASSERT_TRUE(pump_until([&] {
    auto calls = video_logs_[0]->snapshot();
    return std::count(calls.begin(), calls.end(), "keyframe") == 2;
  }));
}

TEST_F(StreamingStateTest, StreamEndsWhenTheConnectionFailsOrTheFactoryFails) {
  offer("car-1");
  peer(0).events.state_changed(rtc::PeerState::New);
  peer(0).events.state_changed(rtc::PeerState::Failed);
  pump_until([] { return false; });
  EXPECT_TRUE(opened_.empty());
  EXPECT_NE(lines().find("peer connection: failed"), std::string::npos);

  video_error_ = "no monitor with index 2";
  offer("car-2");
  connect(1);
  ASSERT_TRUE(pump_until([&] { return !opened_.empty(); }));
  pump_until([] { return false; });
  auto text = lines();
  const std::string line =
      "WARN vantaglide_host::rtc_sender: stream ended: no monitor with index 2";
  auto first = text.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("stream ended", first + line.size()), std::string::npos);  // exactly once
}

TEST_F(StreamingStateTest, ClosingCarsAndAll) {
  signal("car-1", R"({"kind":"viewport","w":1280,"h":720,"fps":30})");
  close_car("car-1");  // no session: the viewport goes and the display is released
  EXPECT_EQ(state().viewport("car-1"), std::nullopt);
  EXPECT_EQ(released_, 1);

  offer("car-1");
  offer("car-2");
  EXPECT_EQ(state().session_count(), 2u);
  close_car("car-1");
  EXPECT_TRUE(peer(0).closed());
  EXPECT_FALSE(peer(1).closed());
  EXPECT_EQ(state().session_count(), 1u);
  EXPECT_EQ(released_, 2);

  signal("car-2", R"({"kind":"viewport","w":1280,"h":720,"fps":30})");
  run(state().close_all());
  EXPECT_TRUE(peer(1).closed());
  EXPECT_EQ(state().session_count(), 0u);
  EXPECT_EQ(state().viewport("car-2"), std::nullopt);
  EXPECT_EQ(released_, 3);
}

// Closing a car or every car returns only once the stream's encode thread has ended, so
// nothing it uses can be destroyed under it.
TEST_F(StreamingStateTest, ClosingAStreamJoinsItsEncodeThread) {
  for (bool all : {false, true}) {
    const auto first = peers_.made.size();
    offer("car-1");
    connect(first);
    ASSERT_TRUE(pump_until([&] { return peer(first).sample_count() >= 2; }));
    auto& video = *video_logs_.back();
    ASSERT_FALSE(video.frame_thread_ended);
    if (all) {
      run(state().close_all());
    } else {
      state().close_car("car-1");
      run(state().settled());
    }
    EXPECT_TRUE(video.frame_thread_ended) << (all ? "close_all" : "close_car");
    EXPECT_TRUE(video.source_destroyed);
    EXPECT_TRUE(video.encoder_destroyed);
  }
}

TEST_F(StreamingStateTest, IceServersApplyToLaterSessions) {
  offer("car-1");
  state().set_ice_servers({rtc::IceServer{{"stun:a:3478"}, std::nullopt, std::nullopt},
                           rtc::IceServer{{"turn:b:3478"}, "user", "secret-credential"}});
  EXPECT_NE(lines().find("INFO vantaglide_host::rtc_sender: ice servers updated turn=true"),
            std::string::npos);
  EXPECT_EQ(lines().find("secret-credential"), std::string::npos);
  offer("car-2");
  EXPECT_EQ(peer(0).settings.ice_servers.size(), 1u);
  ASSERT_EQ(peer(1).settings.ice_servers.size(), 2u);
  EXPECT_EQ(peer(1).settings.ice_servers[0].username.value_or(""), "");
  EXPECT_EQ(peer(1).settings.ice_servers[1].credential, "secret-credential");

  state().set_ice_servers({});
  EXPECT_NE(lines().find("ice servers updated turn=false"), std::string::npos);
  offer("car-3");
  EXPECT_TRUE(peer(2).settings.ice_servers.empty());
}

TEST_F(StreamingStateTest, StatsAndBitrateRequestsChangeTheEncodersBitrate) {
  signal("car-1", R"({"kind":"stats","fps":30,"loss_pct":3})");  // no session: dropped
  offer("car-1");
  signal("car-1", R"({"kind":"stats","fps":30,"loss_pct":3,"decode_ms":4.5})");
  signal("car-1", R"({"kind":"bitrate","kbps":50000})");
  signal("car-1", R"({"kind":"bitrate","kbps":5000.0})");  // not an integer: ignored
  EXPECT_NE(lines().find("INFO vantaglide_host::rtc_sender: adaptive bitrate kbps=9000 loss=3 "
                         "decode_ms=4.5 fps=30"),
            std::string::npos)
      << lines();
  connect(0);  // commands sent before the stream runs wait for its first tick
  ASSERT_TRUE(
      pump_until([&] { return !video_logs_.empty() && video_logs_[0]->snapshot().size() >= 3; }));
  auto calls = video_logs_[0]->snapshot();
  EXPECT_EQ(calls[0], "bitrate 9000");
  EXPECT_EQ(calls[1], "bitrate 20000");
  EXPECT_EQ(calls[2], "encode");
}

TEST_F(StreamingStateTest, TheInputChannelDrivesTheInjectorAndClosingLiftsTheContacts) {
  auto sink = std::make_unique<testing::RecordingEventSink>();
  auto* events = sink.get();
  auto injector = std::make_shared<input::SharedInjector>(std::move(sink));
  std::atomic<bool> allowed{true};
  state().install_input(injector, [&](std::string_view car) { return allowed && car == "car-1"; });
  offer("car-1");
  auto other = std::make_shared<testing::FakeDataChannel>("chat");
  auto input = std::make_shared<testing::FakeDataChannel>("input");
  peer(0).events.data_channel(other);
  peer(0).events.data_channel(input);
  input->receive(R"({"t":"down","id":5,"x":0.5,"y":0.25})");
  input->receive(R"({"t":"down","id":2,"x":1.5,"y":0})");
  std::vector<input::InputEvent> seen;
  auto collect = [&](std::size_t n) {
    return pump_until([&] {
      auto more = events->take();
      seen.insert(seen.end(), more.begin(), more.end());
      return seen.size() >= n;
    });
  };
  ASSERT_TRUE(collect(2));
  EXPECT_FALSE(other->has_notify());  // only "input" is read
  close_car("car-1");
  ASSERT_TRUE(collect(4));
  EXPECT_EQ(seen[2], input::InputEvent(input::Up{2}));
  EXPECT_EQ(seen[3], input::InputEvent(input::Up{5}));
}

// 300 MiB sent on a channel named "junk" once stayed queued for the whole session.
TEST_F(StreamingStateTest, ACarCannotMakeTheHostBufferWithoutEnd) {
  offer("car-1");
  auto junk = std::make_shared<testing::FakeDataChannel>("junk");
  std::weak_ptr<rtc::DataChannel> junk_seen = junk;
  peer(0).events.data_channel(std::move(junk));
  EXPECT_TRUE(junk_seen.expired());  // let go of at once: nothing it carries is kept

  // No injector is installed, so the input channel is held but nobody reads it.
  auto input = std::make_shared<testing::FakeDataChannel>("input");
  peer(0).events.data_channel(input);
  for (std::size_t i = 0; i < 2 * rtc::DataChannel::kMaxQueuedMessages; ++i) {
    input->receive(std::to_string(i));
  }
  auto queued = input->take_messages();
  ASSERT_EQ(queued.size(), rtc::DataChannel::kMaxQueuedMessages);
  EXPECT_EQ(queued.back().bytes, std::to_string(queued.size() - 1));  // the newest were dropped

  input->receive(std::string(rtc::DataChannel::kMaxQueuedBytes - 1, 'x'));
  input->receive("yy");  // one byte over
  input->receive("z");
  queued = input->take_messages();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[1].bytes, "z");
}

TEST(EncoderCommands, KeyframeFloodsCollapseAndTheQueueStaysBounded) {
  CommandQueue commands;
  for (int i = 0; i < 100000; ++i) commands.push(Keyframe{});
  EXPECT_EQ(commands.drain(), std::vector<EncoderCommand>{Keyframe{}});

  commands.push(Keyframe{});
  for (std::uint32_t kbps = 1; kbps <= 100000; ++kbps) commands.push(Bitrate{kbps});
  commands.push(Keyframe{});
  auto drained = commands.drain();
  ASSERT_EQ(drained.size(), CommandQueue::kMaxCommands);
  EXPECT_EQ(drained.front(), EncoderCommand(Keyframe{}));
  EXPECT_EQ(drained.back(), EncoderCommand(Bitrate{100000}));  // the latest bitrate counts
}

TEST_F(StreamingStateTest, UnknownPayloadsAreIgnoredQuietly) {
  for (auto payload :
       {R"({"kind":"dance"})", R"({"kind":3})", R"([1,2])", R"({"kind":"stats","fps":30})",
        R"({"kind":"keyframe"})", R"({"kind":"bitrate","kbps":5000})"}) {
    EXPECT_TRUE(signal("car-1", payload).empty()) << payload;
  }
  EXPECT_EQ(lines(), "");
}

}  // namespace
}  // namespace vantaglide::streaming
