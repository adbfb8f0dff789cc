// Without Windows there is nothing to inject into: every call is logged at DEBUG instead, so a
// user (VANTAGLIDE_LOG=vantaglide_host::input_windows=debug) and the tests see what a car's
// input would have done. The line forms are documented in touch_api.h.
#include <fmt/format.h>

#include "input/touch_api.h"
#include "util/log.h"

namespace vantaglide::input {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::input_windows"); }

class LoggingTouchApi final : public TouchApi {
 public:
  bool initialise(std::uint32_t max_contacts) override {
    logger().debug("initialise touch injection max_contacts={}", max_contacts);
    return true;
  }

  Result<void> inject(std::span<const TouchContact> contacts) override {
    if (!logger().should_log(spdlog::level::debug)) return {};
    std::string text;
    for (const auto& c : contacts) {
      if (!text.empty()) text += ' ';
      fmt::format_to(std::back_inserter(text), "{}:{:#x}@({},{})", c.id, c.flags, c.x, c.y);
    }
    logger().debug("inject touch frame contacts=[{}]", text);
    return {};
  }

  void set_cursor(std::int32_t x, std::int32_t y) override {
    logger().debug("set cursor position=({},{})", x, y);
  }

  void send_wheel(std::span<const WheelInput> inputs) override {
    if (!logger().should_log(spdlog::level::debug)) return;
    std::string text;
    for (const auto& input : inputs) {
      if (!text.empty()) text += ' ';
      fmt::format_to(std::back_inserter(text), "{}:{}", input.horizontal ? "hwheel" : "wheel",
                     input.mouse_data);
    }
    logger().debug("send wheel inputs=[{}]", text);
  }
};

}  // namespace

std::unique_ptr<TouchApi> system_touch_api() { return std::make_unique<LoggingTouchApi>(); }

}  // namespace vantaglide::input
