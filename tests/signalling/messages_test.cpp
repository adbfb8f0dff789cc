#include "signalling/messages.h"

#include <gtest/gtest.h>

#include "util/strict_json.h"

namespace vantaglide::signalling {
namespace {

using nlohmann::json;
namespace in = from_server;
namespace out = to_server;

TEST(ServerMessages, ReadEveryKindWhereverTheTypeStands) {
  struct Case {
    std::string text;
    ServerToHost expected;
  };
  const Case cases[] = {
      {R"({"ready":1,"type":"ready"})", in::Ready{}},
      {R"({"nonce":"q83vEjRWeJA","type":"challenge"})", in::Challenge{"q83vEjRWeJA"}},
      {R"({"type":"pair_code","code":"042917","expires_in":300})", in::PairCode{"042917", 300}},
      {R"({"type":"pair_code","code":"1","expires_in":18446744073709551615})",
       in::PairCode{"1", 18446744073709551615u}},
      {R"({"type":"pair_code","code":"1","expires_in":-0})", in::PairCode{"1", 0}},
      {R"({"type":"paired","car_id":"nYEOwXq1b8icwvxz"})", in::Paired{"nYEOwXq1b8icwvxz"}},
      {R"({"car_id":"c","type":"car_online"})", in::CarOnline{"c"}},
      {R"({"type":"car_offline","car_id":"c"})", in::CarOffline{"c"}},
      {R"({"type":"signal","car_id":"c","payload":{"kind":"offer","sdp":"v=0\r\n"}})",
       in::Signal{"c", from_car::Offer{"v=0\r\n"}}},
      // A payload the host cannot use leaves the message whole: the agent still sees the car.
      {R"({"type":"signal","car_id":"c","payload":"text"})",
       in::Signal{"c", from_car::Ignored{"payload is not an object"}}},
      {R"({"type":"signal","car_id":"c","payload":null})",
       in::Signal{"c", from_car::Ignored{"payload is not an object"}}},
      // A member given twice inside the car's payload costs the car that payload, never the
      // host its connection.
      {R"({"type":"signal","car_id":"c","payload":{"kind":"stats","fps":30,"fps":60}})",
       in::Signal{"c", from_car::Ignored{"a member is given twice"}}},
      {R"({"type":"signal","car_id":"c","payload":{"kind":"ice","candidate":{"candidate":"a","candidate":"b"}}})",
       in::Signal{"c", from_car::Ignored{"a member is given twice"}}},
      {R"({"type":"ice_servers","ice_servers":[{"urls":["stun:s:3478"]},)"
       R"({"urls":["turn:t:3478","turns:t:5349"],"username":"u","credential":"p"},)"
       R"({"urls":[],"username":null,"credential":null}]})",
       in::IceServers{{{{"stun:s:3478"}, std::nullopt, std::nullopt},
                       {{"turn:t:3478", "turns:t:5349"}, "u", "p"},
                       {{}, std::nullopt, std::nullopt}}}},
      {R"({"type":"pong","extra":[1,{"deep":true}]})", in::Pong{}},
      {R"({"type":"error","message":"signed in from another connection"})",
       in::Error{"signed in from another connection"}},
      {" {\"type\":\"car_online\",\"car_id\":\"\\u00e9t\\u00e9\"}\n",
       in::CarOnline{"\u00e9t\u00e9"}},
  };
  for (const auto& c : cases) {
    auto message = parse(c.text);
    ASSERT_TRUE(message) << c.text << ": " << message.error().message();
    EXPECT_EQ(*message, c.expected) << c.text;
  }
}

TEST(ServerMessages, RejectWhatDoesNotFit) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"nope", "not JSON (at byte "},
      {R"({"type":"pong"} {})", "not JSON"},
      {"{\"type\":\"paired\",\"car_id\":\"\xff\"}", "not JSON"},
      // A car's payload with a number beyond a double must not escape as an exception.
      {R"({"type":"signal","car_id":"c","payload":{"kind":"stats","fps":1e400}})",
       "not JSON (a number out of range)"},
      {R"(["ready"])", "not a JSON object"},
      {R"({})", "message without \"type\""},
      {R"({"type":null})", "\"type\" is not a string"},
      {R"({"type":"Ready"})", "unknown message type"},
      {R"({"type":"revoke","car_id":"c"})", "unknown message type"},
      {R"({"type":"ready","type":"ready"})", "a member is given twice"},
      {R"({"type":"paired","car_id":"a","car_id":"a"})", "a member is given twice"},
      {R"({"type":"ice_servers","ice_servers":[{"urls":[],"urls":[]}]})",
       "a member is given twice"},
      {R"({"type":"pair_code","code":"1"})", "\"pair_code\" message without \"expires_in\""},
      {R"({"type":"pair_code","expires_in":1})", "\"pair_code\" message without \"code\""},
      {R"({"type":"pair_code","code":"1","expires_in":-1})",
       "\"expires_in\" of a \"pair_code\" message is not a non-negative integer"},
      {R"({"type":"pair_code","code":"1","expires_in":1.5})", "not a non-negative integer"},
      {R"({"type":"pair_code","code":"1","expires_in":300.0})", "not a non-negative integer"},
      {R"({"type":"pair_code","code":"1","expires_in":3e2})", "not a non-negative integer"},
      {R"({"type":"pair_code","code":"1","expires_in":"300"})", "not a non-negative integer"},
      {R"({"type":"pair_code","code":"1","expires_in":18446744073709551616})",
       "not a non-negative integer"},
      {R"({"type":"pair_code","code":42,"expires_in":1})",
       "\"code\" of a \"pair_code\" message is not a string"},
      {R"({"type":"challenge","nonce":null})",
       "\"nonce\" of a \"challenge\" message is not a string"},
      {R"({"type":"signal","car_id":"c"})", "\"signal\" message without \"payload\""},
      {R"({"type":"signal","payload":{}})", "\"signal\" message without \"car_id\""},
      {R"({"type":"error"})", "\"error\" message without \"message\""},
      {R"({"type":"ice_servers"})", "without \"ice_servers\""},
      {R"({"type":"ice_servers","ice_servers":{}})", "is not an array"},
      {R"({"type":"ice_servers","ice_servers":["stun:s"]})", "is not an array of objects"},
      {R"({"type":"ice_servers","ice_servers":[{"username":"u"}]})", "without \"urls\""},
      {R"({"type":"ice_servers","ice_servers":[{"urls":"stun:s"}]})", "not an array of strings"},
      {R"({"type":"ice_servers","ice_servers":[{"urls":[1]}]})", "not an array of strings"},
      {R"({"type":"ice_servers","ice_servers":[{"urls":[],"credential":7}]})",
       "\"credential\" of a \"ice_servers\" message is not a string or null"},
  };
  for (const auto& c : cases) {
    auto message = parse(c.text);
    ASSERT_FALSE(message) << c.text;
    EXPECT_EQ(message.error().kind(), ErrorKind::InvalidData);
    EXPECT_NE(message.error().message().find(c.error), std::string::npos)
        << c.text << " gave: " << message.error().message();
  }
}

// Copying and printing a JSON value recurse once per level: a payload nested 200,000 deep
// (about 400 KB) overflowed the stack before any check. Depth and length are refused first.
TEST(ServerMessages, DeepOrLongMessagesAreRefusedBeforeAnythingRecurses) {
  auto signal_with = [](const std::string& payload) {
    return R"({"type":"signal","car_id":"c","payload":)" + payload + "}";
  };
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  const std::pair<std::string, std::string> refused[] = {
      {signal_with(nested(200000, '[', ']')), "JSON nested too deeply"},
      {signal_with([] {
         std::string objects;
         for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
         return objects + "1" + std::string(100000, '}');
       }()),
       "JSON nested too deeply"},
      {signal_with(nested(kMaxJsonDepth, '[', ']')), "JSON nested too deeply"},
      {signal_with('"' + std::string(kMaxServerMessageBytes, 'x') + '"'), "message too long"},
  };
  for (const auto& [text, error] : refused) {
    auto message = parse(text);
    ASSERT_FALSE(message) << text.size();
    EXPECT_EQ(message.error().message(), error);
  }
  // The deepest payload that still fits: the message object and payload use two levels.
  auto deepest = parse(signal_with(nested(kMaxJsonDepth - 1, '[', ']')));
  ASSERT_TRUE(deepest) << deepest.error().message();
  const auto* signal = std::get_if<from_server::Signal>(&*deepest);
  ASSERT_NE(signal, nullptr);
  EXPECT_EQ(signal->payload, CarSignal(from_car::Ignored{"payload is not an object"}));
}

TEST(ServerMessages, ErrorsNeverQuoteTheText) {
  for (std::string text : {R"({"type":"challenge","nonce":"S3cr3tN0nce)",
                           R"({"type":"challenge","nonce":"S3cr3tN0nce"}x)",
                           R"({"type":"challenge","nonce":"S3cr3tN0nce","nonce":"S3cr3tN0nce"})"}) {
    auto message = parse(text);
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().message().find("S3cr3t"), std::string::npos)
        << message.error().message();
  }
}

TEST(HostMessages, WriteCompactWithTheTypeFirst) {
  struct Case {
    HostToServer message;
    std::string text;
  };
  const Case cases[] = {
      {out::Ping{}, R"({"type":"ping"})"},
      {out::PairStart{}, R"({"type":"pair_start"})"},
      {out::Hello{"hostid", "sig"}, R"({"type":"hello","host_id":"hostid","signature":"sig"})"},
      {out::Revoke{"c"}, R"({"type":"revoke","car_id":"c"})"},
      {out::Signal{"c", to_car::Answer{"v=0\r\n"}},
       R"({"type":"signal","car_id":"c","payload":{"kind":"answer","sdp":"v=0\r\n"}})"},
      {out::Signal{"c", to_car::Answer{"\"\u00e9\x01\xff"}},
       "{\"type\":\"signal\",\"car_id\":\"c\",\"payload\":{\"kind\":\"answer\",\"sdp\":"
       "\"\\\"\u00e9\\u0001\uFFFD\"}}"},
      {out::Revoke{"\"q\\\u00e9\x01"},
       "{\"type\":\"revoke\",\"car_id\":\"\\\"q\\\\\u00e9\\u0001\"}"},
      // Not UTF-8: replaced, never an exception.
      {out::Revoke{"a\xff"}, "{\"type\":\"revoke\",\"car_id\":\"a\uFFFD\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.message), c.text);
    EXPECT_EQ(json::parse(to_json(c.message)).at("type"), type_name(c.message));
  }
}

}  // namespace
}  // namespace vantaglide::signalling
