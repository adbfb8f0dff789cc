// The input channel: messages (one per line of the input) through the parser and the touch
// state, whose events must stay within what the injector is promised.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "streaming/touch_state.h"

namespace {

using namespace vantaglide;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

struct CheckingSink final : input::EventSink {
  void inject_event(const input::InputEvent& event) override {
    std::visit(
        [](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, input::Down> || std::is_same_v<E, input::Move>) {
            require(e.id < 10 && e.x >= 0 && e.x <= 1 && e.y >= 0 && e.y <= 1);
          } else if constexpr (std::is_same_v<E, input::Scroll>) {
            require(std::abs(e.dx) <= 2000 && std::abs(e.dy) <= 2000);
          }
        },
        event);
  }
  void hold_contacts() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const auto start = streaming::TouchState::Clock::time_point{};
  streaming::TouchState state(start);
  CheckingSink sink;
  for (int n = 0; !rest.empty(); ++n) {
    const auto end = rest.find('\n');
    const auto message = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    (void)streaming::parse_wire(message);
    state.handle_message(start + std::chrono::milliseconds(n), message, sink);
    require(state.active_ids().size() <= streaming::TouchState::kMaxContacts);
  }
  state.release_all(sink);
  require(state.active_ids().empty());
  return 0;
}
