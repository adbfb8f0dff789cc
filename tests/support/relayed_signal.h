// A car's signal as the server relays it: the text of a "signal" message, read the way the
// signalling connection reads it, so that tests hand the agent and the sessions what the edge
// hands them.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "signalling/messages.h"

namespace vantaglide::testing {

// The "signal" message from `car` carrying `payload` (JSON text). A message that does not read
// fails the test and gives nothing.
inline std::optional<signalling::ServerToHost> relayed_message(std::string_view car,
                                                               std::string_view payload) {
  auto message = signalling::parse(R"({"type":"signal","car_id":")" + std::string(car) +
                                   R"(","payload":)" + std::string(payload) + "}");
  EXPECT_TRUE(message) << payload;
  if (!message) return std::nullopt;
  return std::move(*message);
}

// Its payload alone, typed; Ignored when the message does not read.
inline signalling::CarSignal relayed_signal(std::string_view car, std::string_view payload) {
  auto message = relayed_message(car, payload);
  if (!message) return signalling::from_car::Ignored{"the message did not read"};
  return std::get<signalling::from_server::Signal>(std::move(*message)).payload;
}

}  // namespace vantaglide::testing
