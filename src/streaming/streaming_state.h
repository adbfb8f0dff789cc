// The car sessions of the process: one WebRTC session per car, driven by the agent loop
// through handle_signal, close_car, close_all and set_ice_servers. All four run on the
// agent loop's task, one at a time, so the maps below need no lock.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "display/mode.h"
#include "display/monitors.h"
#include "input/injector.h"
#include "rtc/peer_connection.h"
#include "streaming/car_sessions.h"
#include "streaming/encoder_command.h"
#include "streaming/input_reader.h"
#include "streaming/video_sender.h"
#include "util/error.h"

namespace vantaglide::streaming {

// What the sessions need of the display side: the virtual monitor or viewport matching.
struct DisplayPreparation {
  std::function<boost::asio::awaitable<Result<void>>(display::Mode)> prepare;
  std::function<boost::asio::awaitable<Result<void>>()> release;
};

struct StreamingDependencies {
  rtc::PeerConnectionFactory peers;
  VideoFactory video;
  DisplayPreparation display;
  boost::asio::any_io_executor tasks;     // the runtime's workers: video senders, input readers
  boost::asio::any_io_executor blocking;  // the blocking workers: the stack's waits, injection
  std::function<std::string()> local_address;
  std::chrono::milliseconds gathering_limit{4000};
  // The desktop's monitors now, for following the streams' monitors when the layout changes.
  // Blocking. Empty: the streams keep the targets they opened with.
  std::function<std::vector<display::Monitor>()> list_monitors;
};

class StreamingState final : public CarSessions {
 public:
  static constexpr std::uint32_t kMinimumKbps = 1000;
  static constexpr std::uint32_t kMaximumKbps = 20000;
  static constexpr display::Mode kDefaultViewport{1280, 720, 30};

  // `default_stun_url` is the one ICE server until the signalling server sends its own list.
  StreamingState(StreamingDependencies dependencies, std::string default_stun_url);
  ~StreamingState() override;

  boost::asio::awaitable<std::vector<nlohmann::json>> handle_signal(
      std::string car_id, nlohmann::json payload) override;
  boost::asio::awaitable<void> close_car(std::string car_id) override;
  boost::asio::awaitable<void> close_all() override;
  void set_ice_servers(std::vector<rtc::IceServer> servers) override;
  // Refreshes the target of every running stream and starts the contacts held down again.
  boost::asio::awaitable<void> display_changed() override;
  void set_paused(bool paused) override { paused_ = paused; }
  std::size_t session_count() const override { return sessions_.size(); }

  // Where the cars' touches go, and whether a car may send them; until this is called, input
  // channels are held open but not read.
  void install_input(std::shared_ptr<input::SharedInjector> injector, InputAllowed allowed);
  // The first bitrate of every stream, brought into the range a stream runs at (with a
  // warning when it had to be).
  void set_starting_bitrate(std::uint32_t kbps);

  // For tests and status: the cars with a session, and a car's stored viewport.
  std::vector<std::string> session_cars() const;
  std::optional<display::Mode> viewport(const std::string& car_id) const;
  const std::vector<rtc::IceServer>& ice_servers() const { return ice_servers_; }

 private:
  struct CarSession;

  boost::asio::awaitable<std::vector<nlohmann::json>> on_offer(const std::string& car_id,
                                                               const nlohmann::json& payload);
  boost::asio::awaitable<Result<nlohmann::json>> answer_offer(const std::string& car_id,
                                                              std::string sdp);
  void on_ice(const std::string& car_id, const nlohmann::json& payload);
  boost::asio::awaitable<void> on_viewport(const std::string& car_id,
                                           const nlohmann::json& payload);
  // Finds each running stream's monitor again on a blocking worker; the injector starts its
  // contacts again when the display changed or a stream's monitor moved.
  boost::asio::awaitable<void> refresh_targets(bool display_changed);
  // Closes the peer connection (waiting for it), releases the car's contacts, destroys it.
  boost::asio::awaitable<void> end_session(std::unique_ptr<CarSession> session);
  void log_count() const;

  StreamingDependencies deps_;
  std::shared_ptr<input::SharedInjector> injector_;
  InputAllowed input_allowed_;
  std::vector<rtc::IceServer> ice_servers_;
  std::uint32_t starting_kbps_ = 12000;
  bool paused_ = false;
  std::map<std::string, display::Mode> viewports_;
  std::map<std::string, std::unique_ptr<CarSession>> sessions_;
};

}  // namespace vantaglide::streaming
