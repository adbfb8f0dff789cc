#include "signalling/no_streaming.h"

#include "util/log.h"

namespace vantaglide::signalling {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::rtc_sender"); }

}  // namespace

boost::asio::awaitable<std::vector<nlohmann::json>> NoStreaming::handle_signal(
    std::string car_id, nlohmann::json payload) {
  (void)payload;
  logger().debug("streaming is not available in this build; signal not answered car={}",
                 log::prefix(car_id, 8));
  co_return std::vector<nlohmann::json>{};
}

boost::asio::awaitable<void> NoStreaming::close_car(std::string car_id) {
  (void)car_id;  // straight from the server, unchecked: not for a log line
  logger().debug("streaming is not available in this build; no session to close");
  co_return;
}

boost::asio::awaitable<void> NoStreaming::close_all() {
  logger().debug("streaming is not available in this build; no sessions to close");
  co_return;
}

void NoStreaming::set_ice_servers(std::vector<IceServer> servers) {
  logger().debug("streaming is not available in this build; ice servers ignored count={}",
                 servers.size());
}

}  // namespace vantaglide::signalling
