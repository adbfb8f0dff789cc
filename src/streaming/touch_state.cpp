#include "streaming/touch_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "util/strict_json.h"

namespace vantaglide::streaming {
namespace {

using nlohmann::json;

std::optional<double> number(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::uint32_t> contact_id(const json& object) {
  auto it = object.find("id");
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto id = it->get<std::uint64_t>();
  if (id > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

bool finite(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

float fraction(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }
float scroll_delta(double value) { return static_cast<float>(std::clamp(value, -2000.0, 2000.0)); }

}  // namespace

std::optional<Wire> parse_wire(std::string_view bytes) {
  // Strict: a member given twice, bad UTF-8, or anything after the object makes it invalid.
  auto parsed = parse_strict_json(bytes, TouchState::kMaxMessageBytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& message = *parsed;

  auto tag = message.find("t");
  if (tag == message.end() || !tag->is_string()) return std::nullopt;
  const auto& t = tag->get_ref<const std::string&>();

  if (t == "down" || t == "move") {
    auto id = contact_id(message);
    auto x = number(message, "x");
    auto y = number(message, "y");
    if (!id || !x || !y) return std::nullopt;
    if (t == "down") return wire::Down{*id, *x, *y};
    return wire::Move{*id, *x, *y};
  }
  if (t == "up") {
    auto id = contact_id(message);
    if (!id) return std::nullopt;
    return wire::Up{*id};
  }
  if (t == "scroll") {
    auto dx = number(message, "dx");
    auto dy = number(message, "dy");
    if (!dx || !dy) return std::nullopt;
    return wire::Scroll{*dx, *dy};
  }
  return std::nullopt;
}

bool TouchState::admit(Clock::time_point now) {
  // A fixed window: it restarts with the first message a second or more after it opened. A
  // clock that went backwards reads as less than a second.
  if (now - window_start_ >= std::chrono::seconds(1)) {
    window_start_ = now;
    window_count_ = 1;
    return true;
  }
  if (window_count_ < std::numeric_limits<std::uint32_t>::max()) ++window_count_;
  return window_count_ <= kMaxMessagesPerWindow;
}

void TouchState::handle_message(Clock::time_point now, std::string_view bytes,
                                input::EventSink& injector) {
  if (bytes.size() > kMaxMessageBytes) return;  // not counted towards the rate
  if (!admit(now)) return;
  auto message = parse_wire(bytes);
  if (!message) return;

  if (auto* down = std::get_if<wire::Down>(&*message)) {
    if (!finite(down->x, down->y) || down->id >= kMaxContacts) return;
    if (active_.size() >= kMaxContacts && !active_.contains(down->id)) return;
    active_.insert(down->id);
    injector.inject_event(input::Down{down->id, fraction(down->x), fraction(down->y)});
  } else if (auto* move = std::get_if<wire::Move>(&*message)) {
    if (!finite(move->x, move->y) || move->id >= kMaxContacts) return;
    injector.inject_event(input::Move{move->id, fraction(move->x), fraction(move->y)});
  } else if (auto* up = std::get_if<wire::Up>(&*message)) {
    if (active_.erase(up->id) == 0) return;
    injector.inject_event(input::Up{up->id});
  } else if (auto* scroll = std::get_if<wire::Scroll>(&*message)) {
    if (!finite(scroll->dx, scroll->dy)) return;
    injector.inject_event(input::Scroll{scroll_delta(scroll->dx), scroll_delta(scroll->dy)});
  }
}

void TouchState::release_all(input::EventSink& injector) {
  auto ids = std::move(active_);  // a std::set: already ascending
  active_.clear();
  for (auto id : ids) injector.inject_event(input::Up{id});
}

void release_contacts(input::SharedInjector& injector, SharedTouchState& touch) {
  with_input_locks(injector, touch, [](input::Injector& sink, TouchState& state) {
    input::StreamSink lifts(sink, std::nullopt);  // lifting needs no place
    state.release_all(lifts);
  });
}

}  // namespace vantaglide::streaming
