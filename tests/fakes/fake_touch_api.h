// Touch calls that are recorded instead of made, in the order the injector made them.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "input/touch_api.h"

namespace vantaglide::testing {

class FakeTouchApi final : public input::TouchApi {
 public:
  struct Initialise {
    std::uint32_t max_contacts;
    bool operator==(const Initialise&) const = default;
  };
  struct Inject {
    std::vector<input::TouchContact> contacts;
    bool operator==(const Inject&) const = default;
  };
  struct SetCursor {
    std::int32_t x, y;
    bool operator==(const SetCursor&) const = default;
  };
  struct Wheel {
    std::vector<input::WheelInput> inputs;
    bool operator==(const Wheel&) const = default;
  };
  using Call = std::variant<Initialise, Inject, SetCursor, Wheel>;

  bool initialise(std::uint32_t max_contacts) override {
    calls.push_back(Initialise{max_contacts});
    return initialise_succeeds;
  }
  Result<void> inject(std::span<const input::TouchContact> contacts) override {
    calls.push_back(Inject{{contacts.begin(), contacts.end()}});
    if (inject_error) return fail(*inject_error);
    return {};
  }
  void set_cursor(std::int32_t x, std::int32_t y) override { calls.push_back(SetCursor{x, y}); }
  void send_wheel(std::span<const input::WheelInput> inputs) override {
    calls.push_back(Wheel{{inputs.begin(), inputs.end()}});
  }

  // The injected frames only, oldest first.
  std::vector<std::vector<input::TouchContact>> frames() const {
    std::vector<std::vector<input::TouchContact>> out;
    for (const auto& call : calls) {
      if (auto* inject = std::get_if<Inject>(&call)) out.push_back(inject->contacts);
    }
    return out;
  }

  bool initialise_succeeds = true;
  std::optional<std::string> inject_error;
  std::vector<Call> calls;
};

}  // namespace vantaglide::testing
