#include "streaming/streaming_state.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>

#include "streaming/adaptive_bitrate.h"
#include "streaming/session_channels.h"
#include "streaming/signal_payloads.h"
#include "streaming/touch_state.h"
#include "util/allocator.h"
#include "util/blocking.h"
#include "util/log.h"

namespace vantaglide::streaming {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

spdlog::logger& logger() { return log::get("vantaglide_host::rtc_sender"); }

std::uint32_t fresh_ssrc() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  return rng();
}

}  // namespace

// The car's "input" channels, held for the life of the session: an input reader only holds its
// channel weakly and ends when the session lets go of it. Channels of any other label are let
// go of at once, so nothing they carry is buffered.
struct HeldChannels {
  std::mutex mutex;
  std::vector<std::shared_ptr<rtc::DataChannel>> channels;
};

struct StreamingState::CarSession {
  CarSession(const AdaptiveBitrate& controller) : bitrate(controller) {}

  AdaptiveBitrate bitrate;
  std::shared_ptr<SharedTouchState> touch;
  std::shared_ptr<rtc::PeerConnection> peer;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<CommandQueue> commands;
  std::shared_ptr<StateChannel> states;
  std::shared_ptr<HeldChannels> channels;
  std::shared_ptr<video::SharedStreamTarget> target;  // what the stream shows, once it opened
  std::shared_ptr<Channel<>> sender_ended;            // once its video sender has returned

  ~CarSession() {
    // Setting stop is what ends the video sender and the encode thread.
    if (stop) stop->store(true);
    if (commands) commands->close();
    if (states) states->close();
  }
};

StreamingState::StreamingState(StreamingDependencies dependencies, std::string default_stun_url)
    : deps_(std::move(dependencies)) {
  ice_servers_.push_back(rtc::IceServer{{std::move(default_stun_url)}, {}, {}});
}

StreamingState::~StreamingState() = default;

void StreamingState::set_starting_bitrate(std::uint32_t kbps) {
  starting_kbps_ = std::clamp(kbps, kMinimumKbps, kMaximumKbps);
  if (starting_kbps_ != kbps) {
    logger().warn(
        "bitrate {} kbps is outside what a stream runs at ({}..{} kbps); starting at {} "
        "kbps",
        kbps, kMinimumKbps, kMaximumKbps, starting_kbps_);
  }
}

void StreamingState::install_input(std::shared_ptr<input::SharedInjector> injector,
                                   InputAllowed allowed) {
  injector_ = std::move(injector);
  input_allowed_ = std::move(allowed);
}

asio::awaitable<std::vector<nlohmann::json>> StreamingState::handle_signal(std::string car_id,
                                                                           nlohmann::json payload) {
  auto kind = payload_kind(payload);
  if (!kind) co_return std::vector<nlohmann::json>{};
  switch (*kind) {
    case PayloadKind::Offer:
      co_return co_await on_offer(car_id, payload);
    case PayloadKind::Ice:
      on_ice(car_id, payload);
      break;
    case PayloadKind::Viewport:
      co_await on_viewport(car_id, payload);
      break;
    case PayloadKind::Keyframe:
      if (auto it = sessions_.find(car_id); it != sessions_.end()) {
        it->second->commands->push(Keyframe{});
      }
      break;
    case PayloadKind::Stats:
      if (auto it = sessions_.find(car_id); it != sessions_.end()) {
        on_stats_payload(it->second->bitrate, *it->second->commands, payload,
                         std::chrono::steady_clock::now());
      }
      break;
    case PayloadKind::Bitrate:
      if (auto it = sessions_.find(car_id); it != sessions_.end()) {
        on_bitrate_payload(it->second->bitrate, *it->second->commands, payload);
      }
      break;
  }
  co_return std::vector<nlohmann::json>{};
}

asio::awaitable<std::vector<nlohmann::json>> StreamingState::on_offer(
    const std::string& car_id, const nlohmann::json& payload) {
  if (paused_) {
    logger().info("ignoring offer: streaming is paused");
    co_return std::vector<nlohmann::json>{};
  }
  auto sdp = payload.find("sdp");
  if (sdp == payload.end() || !sdp->is_string()) co_return std::vector<nlohmann::json>{};
  auto answer = co_await answer_offer(car_id, sdp->get<std::string>());
  if (!answer) {
    logger().warn("offer failed: {}", answer.error().message());
    co_return std::vector<nlohmann::json>{};
  }
  co_return std::vector<nlohmann::json>{std::move(*answer)};
}

asio::awaitable<Result<nlohmann::json>> StreamingState::answer_offer(const std::string& car_id,
                                                                     std::string sdp) {
  if (auto old = sessions_.extract(car_id)) {
    co_await end_session(std::move(old.mapped()));
    log_count();
  }
  const auto it = viewports_.find(car_id);
  const display::Mode mode = it != viewports_.end() ? it->second : kDefaultViewport;
  const std::string address = deps_.local_address();

  auto executor = co_await asio::this_coro::executor;
  auto session = std::make_unique<CarSession>(
      AdaptiveBitrate(kMinimumKbps, kMaximumKbps, mode.refresh_hz, starting_kbps_));
  session->touch = std::make_shared<SharedTouchState>(std::chrono::steady_clock::now());
  session->stop = std::make_shared<std::atomic<bool>>(false);
  session->commands = std::make_shared<CommandQueue>();
  session->states = std::make_shared<StateChannel>(executor, kStateCapacity);
  session->channels = std::make_shared<HeldChannels>();
  session->target = std::make_shared<video::SharedStreamTarget>();
  auto gathering = std::make_shared<GatheringChannel>(executor, 1);

  // The stack's threads only hand events on; see rtc::PeerEvents.
  rtc::PeerEvents events;
  events.gathering_complete = [gathering] { gathering->try_send(boost::system::error_code{}); };
  events.state_changed = [states = session->states](rtc::PeerState state) {
    states->try_send(boost::system::error_code{}, state);
  };
  events.data_channel = [tasks = deps_.tasks, blocking = deps_.blocking, car_id,
                         channels = session->channels, touch = session->touch, injector = injector_,
                         allowed = input_allowed_,
                         target = session->target](std::shared_ptr<rtc::DataChannel> channel) {
    if (channel->label() != kInputChannelLabel) return;
    if (injector) {
      asio::co_spawn(tasks,
                     run_input_reader(InputReaderInputs{channel, car_id, injector, touch, allowed,
                                                        target, blocking}),
                     asio::detached);
    }
    std::lock_guard lock(channels->mutex);
    channels->channels.push_back(std::move(channel));
  };
  events.keyframe_requested = [stop = session->stop, commands = session->commands] {
    if (!stop->load()) commands->push(Keyframe{});
  };

  rtc::PeerSettings settings{ice_servers_, address, fresh_ssrc()};
  auto created = deps_.peers(settings, std::move(events));
  if (!created) co_return std::unexpected(created.error());
  session->peer = std::shared_ptr<rtc::PeerConnection>(std::move(*created));
  auto peer = session->peer;

  auto fail_with = [&](Error error) -> asio::awaitable<Result<nlohmann::json>> {
    co_await end_session(std::move(session));
    co_return std::unexpected(std::move(error));
  };

  auto answer = [peer, sdp] { return peer->answer(sdp); };
  auto answered = co_await run_blocking(deps_.blocking, std::move(answer));
  if (!answered) co_return co_await fail_with(answered.error());

  asio::steady_timer limit(executor, deps_.gathering_limit);
  co_await (gathering->async_receive(asio::as_tuple(asio::use_awaitable)) ||
            limit.async_wait(asio::as_tuple(asio::use_awaitable)));

  auto read_local = [peer] { return peer->local_description(); };
  auto local = co_await run_blocking(deps_.blocking, std::move(read_local));
  if (!local) co_return co_await fail_with(Error("no local description"));
  if (!peer->negotiated_payload_type()) co_return co_await fail_with(Error("no negotiated codec"));

  session->sender_ended = std::make_shared<Channel<>>(executor, 1);
  asio::co_spawn(
      deps_.tasks,
      run_video_sender(VideoSenderInputs{deps_.video, session->states, peer, session->stop,
                                         session->commands, mode, starting_kbps_, session->target}),
      [ended = session->sender_ended](std::exception_ptr) {
        ended->try_send(boost::system::error_code{});
      });
  sessions_[car_id] = std::move(session);
  log_count();
  co_return answer_payload(*local);
}

void StreamingState::on_ice(const std::string& car_id, const nlohmann::json& payload) {
  auto it = sessions_.find(car_id);
  if (it == sessions_.end()) return;
  auto candidate = payload.find("candidate");
  if (candidate == payload.end() || candidate->is_null()) return;
  auto parsed = parse_ice_candidate(*candidate);
  if (!parsed) {
    logger().warn("bad candidate: {}", parsed.error().message());
    return;
  }
  if (auto added = it->second->peer->add_ice_candidate(*parsed); !added) {
    logger().warn("add_ice_candidate: {}", added.error().message());
  }
}

asio::awaitable<void> StreamingState::on_viewport(const std::string& car_id,
                                                  const nlohmann::json& payload) {
  auto mode = parse_viewport(payload);
  if (!mode) co_return;
  logger().info("car viewport mode={}", describe(*mode));
  viewports_[car_id] = *mode;
  if (auto prepared = co_await deps_.display.prepare(*mode); !prepared) {
    logger().warn("plug failed: {}", prepared.error());
  }
  // A plug at a new size, or --match-viewport, may have moved a running stream's monitor.
  co_await refresh_targets(false);
}

asio::awaitable<void> StreamingState::display_changed() { co_await refresh_targets(true); }

asio::awaitable<void> StreamingState::refresh_targets(bool display_changed) {
  if (!deps_.list_monitors) co_return;
  struct Stream {
    std::shared_ptr<video::SharedStreamTarget> target;
    std::shared_ptr<SharedTouchState> touch;
  };
  std::vector<Stream> streams;
  for (const auto& [car, session] : sessions_) streams.push_back({session->target, session->touch});
  if (streams.empty()) co_return;
  auto refresh = [list = deps_.list_monitors, streams = std::move(streams), injector = injector_,
                  display_changed] {
    const auto monitors = list();
    bool moved = false;
    for (const auto& stream : streams) {
      if (!stream.target->refresh(monitors)) continue;
      moved = true;
      // A finger on a monitor that has gone has nothing left to touch: it is lifted, and the
      // car's next touch there is dropped until the monitor is back.
      if (injector && !stream.target->current()) release_contacts(*injector, *stream.touch);
    }
    // Windows cancels the injected contacts on a display change; held ones start again.
    if (injector && (display_changed || moved)) {
      injector->with([](input::Injector& sink) { sink.restart_contacts(); });
    }
  };
  co_await run_blocking(deps_.blocking, std::move(refresh));
}

asio::awaitable<void> StreamingState::close_car(std::string car_id) {
  if (auto old = sessions_.extract(car_id)) {
    log_count();
    co_await end_session(std::move(old.mapped()));
  }
  viewports_.erase(car_id);
  (void)co_await deps_.display.release();
}

asio::awaitable<void> StreamingState::close_all() {
  auto sessions = std::move(sessions_);
  sessions_.clear();
  for (auto& [car, session] : sessions) co_await end_session(std::move(session));
  log_count();
  viewports_.clear();
  (void)co_await deps_.display.release();
}

void StreamingState::set_ice_servers(std::vector<rtc::IceServer> servers) {
  const bool turn = std::ranges::any_of(
      servers, [](const rtc::IceServer& server) { return server.credential.has_value(); });
  logger().info("ice servers updated turn={}", turn);
  ice_servers_ = std::move(servers);
}

asio::awaitable<void> StreamingState::end_session(std::unique_ptr<CarSession> session) {
  // Stop the stream before its connection goes, so the sender ends quietly instead of
  // reporting the closed connection as a failed write.
  session->stop->store(true);
  if (session->peer) {
    auto close = [peer = session->peer] { peer->close(); };
    co_await run_blocking(deps_.blocking, std::move(close));
  }
  // The stream is over once its sender has joined its encode thread.
  if (session->sender_ended) {
    session->states->close();
    (void)co_await session->sender_ended->async_receive(asio::as_tuple(asio::use_awaitable));
  }
  if (injector_) {
    auto release = [injector = injector_, touch = session->touch] {
      release_contacts(*injector, *touch);
    };
    co_await run_blocking(deps_.blocking, std::move(release));
  }
  session.reset();
  auto trim = [] { release_free_memory(); };
  co_await run_blocking(deps_.blocking, std::move(trim));
}

void StreamingState::log_count() const {
  logger().debug("streaming cars count={}", sessions_.size());
}

std::vector<std::string> StreamingState::session_cars() const {
  std::vector<std::string> cars;
  for (const auto& [car, session] : sessions_) cars.push_back(car);
  return cars;
}

std::optional<display::Mode> StreamingState::viewport(const std::string& car_id) const {
  auto it = viewports_.find(car_id);
  if (it == viewports_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vantaglide::streaming
