// The car sessions of a build without streaming: every signal goes unanswered and is noted
// at DEBUG, so pairing and signalling can run while streaming is not there.
#pragma once

#include "signalling/car_sessions.h"

namespace vantaglide::signalling {

class NoStreaming final : public CarSessions {
 public:
  boost::asio::awaitable<std::vector<nlohmann::json>> handle_signal(
      std::string car_id, nlohmann::json payload) override;
  boost::asio::awaitable<void> close_car(std::string car_id) override;
  boost::asio::awaitable<void> close_all() override;
  void set_ice_servers(std::vector<IceServer> servers) override;
};

}  // namespace vantaglide::signalling
