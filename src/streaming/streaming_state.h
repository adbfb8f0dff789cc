// The car sessions of the process: one WebRTC session per car, fed by the agent loop through
// handle_signal, close_car, close_all and set_ice_servers. Each car's signals run on that
// car's own strand, one at a time; what the cars share (the display, the ICE servers, the
// session map) is safe for several cars' strands at once.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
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

// What the sessions need of the display side: the virtual monitor or viewport matching. The
// sessions make these calls one at a time, in the order the cars asked, never two at once.
struct DisplayPreparation {
  std::function<boost::asio::awaitable<Result<void>>(display::Mode)> prepare;
  std::function<boost::asio::awaitable<Result<void>>()> release;
};

struct StreamingDependencies {
  rtc::PeerConnectionFactory peers;
  VideoFactory video;
  DisplayPreparation display;
  boost::asio::any_io_executor tasks;  // the runtime's workers: the cars' strands, video senders,
                                       // input readers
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
  // What the cars still have queued runs on; sessions left then are stopped with it.
  ~StreamingState() override;

  void set_outputs(SessionOutputs outputs) override;
  void handle_signal(std::string car_id, signalling::CarSignal signal) override;
  void close_car(std::string car_id) override;
  boost::asio::awaitable<void> close_all() override;
  void set_ice_servers(std::vector<rtc::IceServer> servers) override;
  // Refreshes the target of every running stream and starts the contacts held down again.
  boost::asio::awaitable<void> display_changed() override;
  void set_paused(bool paused) override;
  std::size_t session_count() const override;

  // Where the cars' touches go, and whether a car may send them; until this is called, input
  // channels are held open but not read. Before the first signal.
  void install_input(std::shared_ptr<input::SharedInjector> injector, InputAllowed allowed);
  // The first bitrate of every stream, brought into the range a stream runs at (with a
  // warning when it had to be).
  void set_starting_bitrate(std::uint32_t kbps);

  // Waits until every car has handled what was queued for it before the call.
  boost::asio::awaitable<void> settled();

  // For tests and status: the cars with a session, a car's stored viewport, the ICE servers.
  std::vector<std::string> session_cars() const;
  std::optional<display::Mode> viewport(const std::string& car_id) const;
  std::vector<rtc::IceServer> ice_servers() const;

 private:
  struct CarSession;
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace vantaglide::streaming
