#include "streaming/touch_state.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/recording_event_sink.h"

namespace vantaglide::streaming {
namespace {

using namespace std::chrono_literals;
using input::InputEvent;
using Events = std::vector<InputEvent>;

TEST(ParseWire, ReadsTheFourKinds) {
  const std::pair<const char*, Wire> cases[] = {
      {R"({"t":"down","id":3,"x":0.25,"y":1})", wire::Down{3, 0.25, 1.0}},
      {R"({"t":"move","id":4294967295,"x":-1.5,"y":2e2})", wire::Move{4294967295u, -1.5, 200.0}},
      {R"({"t":"up","id":0})", wire::Up{0}},
      {R"({"t":"scroll","dx":-5000,"dy":12.5})", wire::Scroll{-5000.0, 12.5}},
      // Other members are ignored, and white space may follow the object.
      {" {\"y\":0,\"x\":0,\"t\":\"down\",\"id\":1,\"pressure\":[1,{}]} \r\n\t",
       wire::Down{1, 0.0, 0.0}},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_wire(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(ParseWire, RejectsMalformedMessages) {
  const char* cases[] = {
      "not json",
      "",
      R"(["down"])",
      R"({"t":"tap"})",
      R"({"t":5,"id":1})",
      R"({"t":"down","id":1,"x":0.5})",            // "y" missing
      R"({"t":"up"})",                             // "id" missing
      R"({"t":"scroll","dx":1})",                  // "dy" missing
      R"({"t":"down","id":1,"x":"0.5","y":0.5})",  // a number in a string
      R"({"t":"up","id":-1})",
      R"({"t":"up","id":1.0})",         // ids are integers
      R"({"t":"up","id":4294967296})",  // beyond 32 bits
      R"({"t":"up","id":2,"id":3})",    // a member given twice
      R"({"t":"up","t":"up","id":3})",
      R"({"t":"up","id":3,"extra":{"a":1,"a":2}})",  // also inside other members
      R"({"t":"up","id":3} {"t":"up","id":4})",      // anything after the object
      R"({"t":"up","id":3},)",
      R"({"t":"scroll","dx":1e400,"dy":0})",     // beyond a double
      "{\"t\":\"up\",\"id\":3,\"n\":\"\xff\"}",  // not UTF-8
  };
  for (const char* text : cases) EXPECT_FALSE(parse_wire(text).has_value()) << text;
}

class TouchStateTest : public ::testing::Test {
 protected:
  // Handles each message at the current instant; the events they gave.
  Events send(std::initializer_list<std::string> messages) {
    for (const auto& m : messages) state_.handle_message(now_, m, sink_);
    return sink_.take();
  }

  TouchState::Clock::time_point now_ = TouchState::Clock::time_point(100s);
  TouchState state_{now_};
  testing::RecordingEventSink sink_;
};

TEST_F(TouchStateTest, DownClampsAndUpLiftsOnlyActiveContacts) {
  EXPECT_EQ(send({R"({"t":"down","id":3,"x":1.5,"y":-0.2})"}),
            (Events{input::Down{3, 1.0f, 0.0f}}));
  EXPECT_EQ(state_.active_ids(), std::set<std::uint32_t>{3});
  EXPECT_EQ(send({R"({"t":"up","id":3})", R"({"t":"up","id":3})", R"({"t":"up","id":8})"}),
            Events{input::Up{3}});
  EXPECT_TRUE(state_.active_ids().empty());
}

TEST_F(TouchStateTest, OnlyIdsZeroToNineTouch) {
  EXPECT_EQ(
      send({R"({"t":"down","id":10,"x":0.5,"y":0.5})", R"({"t":"move","id":10,"x":0.5,"y":0.5})"}),
      Events{});
  for (std::uint32_t id = 0; id < 10; ++id) {
    EXPECT_EQ(send({R"({"t":"down","id":)" + std::to_string(id) + R"(,"x":0.5,"y":0.5})"}),
              (Events{input::Down{id, 0.5f, 0.5f}}));
  }
  // All ten down: one of them may go down again.
  EXPECT_EQ(send({R"({"t":"down","id":4,"x":0.1,"y":0.1})"}), (Events{input::Down{4, 0.1f, 0.1f}}));
  EXPECT_EQ(state_.active_ids().size(), 10u);
}

TEST_F(TouchStateTest, MoveNeedsNoDownAndScrollIsClamped) {
  EXPECT_EQ(send({R"({"t":"move","id":7,"x":0.2,"y":0.3})", R"({"t":"scroll","dx":5000,"dy":-120})",
                  R"({"t":"scroll","dx":-1e300,"dy":0.5})"}),
            (Events{input::Move{7, 0.2f, 0.3f}, input::Scroll{2000.0f, -120.0f},
                    input::Scroll{-2000.0f, 0.5f}}));
  EXPECT_TRUE(state_.active_ids().empty());
}

TEST_F(TouchStateTest, MessagesOverTheSizeLimitAreDropped) {
  const std::string up = R"({"t":"up","id":1})";
  auto padded = [&](std::size_t size) { return up + std::string(size - up.size(), ' '); };
  send({R"({"t":"down","id":1,"x":0,"y":0})"});
  EXPECT_EQ(send({padded(257)}), Events{});
  EXPECT_EQ(send({padded(256)}), Events{input::Up{1}});
}

TEST_F(TouchStateTest, AtMostAThousandMessagesPerFixedSecond) {
  const std::string move = R"({"t":"move","id":0,"x":0,"y":0})";
  // Oversized messages do not count; invalid ones do.
  for (int i = 0; i < 50; ++i) state_.handle_message(now_, std::string(300, ' '), sink_);
  for (int i = 0; i < 10; ++i) state_.handle_message(now_, "{", sink_);
  for (int i = 0; i < 990; ++i) state_.handle_message(now_ + 500ms, move, sink_);
  EXPECT_EQ(sink_.take().size(), 990u);

  state_.handle_message(now_ + 999ms, move, sink_);  // the 1001st
  state_.handle_message(now_ - 5s, move, sink_);     // a clock gone back is the same window
  EXPECT_EQ(sink_.take().size(), 0u);

  // The first message a whole second after the window opened starts the next one, which
  // again takes a thousand.
  for (int i = 0; i < 1001; ++i) state_.handle_message(now_ + 1s, move, sink_);
  EXPECT_EQ(sink_.take().size(), 1000u);
}

TEST_F(TouchStateTest, ReleaseAllLiftsInAscendingOrder) {
  send({R"({"t":"down","id":5,"x":0,"y":0})", R"({"t":"down","id":2,"x":0,"y":0})"});
  state_.release_all(sink_);
  EXPECT_EQ(sink_.take(), (Events{input::Up{2}, input::Up{5}}));
  EXPECT_TRUE(state_.active_ids().empty());
  state_.release_all(sink_);
  EXPECT_EQ(sink_.take(), Events{});
}

TEST(ReleaseContacts, LiftsThroughTheSharedInjector) {
  auto sink = std::make_unique<testing::RecordingEventSink>();
  auto* events = sink.get();
  input::SharedInjector injector(std::move(sink));
  SharedTouchState touch(TouchState::Clock::now());
  with_input_locks(injector, touch, [](input::Injector& injector, TouchState& state) {
    input::StreamSink sink(injector, input::TouchArea{0, 0, 1920, 1080});
    state.handle_message(TouchState::Clock::now(), R"({"t":"down","id":9,"x":0,"y":0})", sink);
  });
  events->take();
  release_contacts(injector, touch);
  EXPECT_EQ(events->take(), Events{input::Up{9}});
}

}  // namespace
}  // namespace vantaglide::streaming
