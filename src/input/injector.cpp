#include "input/injector.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "util/log.h"

namespace vantaglide::input {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::input_windows"); }

constexpr std::uint32_t kMaxContacts = 10;

// The value as signed 32-bit, saturating; NaN gives 0. `value` is already integral.
std::int32_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value <= std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::int32_t fraction_to_pixel(float fraction, std::int32_t origin, std::uint32_t extent) {
  const float span = extent == 0 ? 0.0f : static_cast<float>(extent - 1);
  const float product = fraction * span;  // single precision on purpose: 0.5 * 1919 = 959.5
  const std::int64_t offset = saturate(std::round(product));
  return saturate(static_cast<double>(origin + offset));
}

std::int32_t wheel_mouse_data(float delta) { return saturate(std::trunc(delta)); }

InputInjector::InputInjector(TouchApi& api) : api_(api) {}

void InputInjector::inject_event(const InputEvent& event, const std::optional<TouchArea>& area) {
  std::visit(Overloaded{
                 [&](const Down& e) { touch(e.id, e.x, e.y, true, area); },
                 [&](const Move& e) { touch(e.id, e.x, e.y, false, area); },
                 [this](const Up& e) { lift(e.id); },
                 [this](const Scroll& e) { scroll(e.dx, e.dy); },
             },
             event);
}

void InputInjector::touch(std::uint32_t id, float x, float y, bool down,
                          const std::optional<TouchArea>& area) {
  if (!touch_ready_) {
    if (!api_.initialise(kMaxContacts)) {
      // Retried on the next touch: the system may accept once the desktop is back.
      logger().warn("InitializeTouchInjection failed; touch input disabled");
      return;
    }
    touch_ready_ = true;
  }
  if (!area) return;

  const Point at{fraction_to_pixel(x, area->x, area->width),
                 fraction_to_pixel(y, area->y, area->height)};
  last_touch_ = at;

  if (down) {
    contacts_[id] = Contact{at.x, at.y, kContactDown};
  } else {
    auto it = contacts_.find(id);
    if (it == contacts_.end()) return;
    it->second.x = at.x;
    it->second.y = at.y;
    if ((it->second.flags & kPointerFlagDown) == 0) it->second.flags = kContactUpdate;
  }
  inject_table();
}

void InputInjector::lift(std::uint32_t id) {
  auto it = contacts_.find(id);
  if (it == contacts_.end()) return;
  it->second.flags = kContactUp;
  inject_table();
}

void InputInjector::scroll(float dx, float dy) {
  api_.set_cursor(last_touch_.x, last_touch_.y);
  std::vector<WheelInput> inputs;
  // The car's dy grows downwards the page; a positive wheel turns it up, hence the sign.
  if (dy != 0) inputs.push_back({wheel_mouse_data(-dy), false});
  if (dx != 0) inputs.push_back({wheel_mouse_data(dx), true});
  if (!inputs.empty()) api_.send_wheel(inputs);
}

// Every contact left in the table already carries the update flags (see inject_table), or the
// down flags after a restart.
void InputInjector::hold_contacts() {
  if (touch_ready_) inject_table();
}

// Windows cancels injected contacts when the display changes; an update for a contact it no
// longer has would be refused, so each one starts over.
void InputInjector::restart_contacts() {
  for (auto& [id, contact] : contacts_) {
    if ((contact.flags & kPointerFlagUp) == 0) contact.flags = kContactDown;
  }
}

void InputInjector::inject_table() {
  if (contacts_.empty()) return;
  std::vector<TouchContact> frame;
  frame.reserve(contacts_.size());
  for (const auto& [id, contact] : contacts_) {
    frame.push_back({id, contact.x, contact.y, contact.flags});
  }
  if (auto injected = api_.inject(frame); !injected) {
    logger().debug("InjectTouchInput failed: {}", injected.error().message());
  }
  // Advanced whatever the result, so a lost frame never leaves a contact stuck down.
  std::erase_if(contacts_, [](const auto& entry) { return entry.second.flags & kPointerFlagUp; });
  for (auto& [id, contact] : contacts_) contact.flags = kContactUpdate;
}

}  // namespace vantaglide::input
