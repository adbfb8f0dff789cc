// A display driver held in memory: whether it is installed, whether its pipe opens, and a script
// of replies. Records every request and every close of the pipe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "display/driver_api.h"

namespace vantaglide::testing {

// Shared by the fake and the pipes it opens, so it survives a closed pipe.
struct FakeDriverState {
  using Reply = std::variant<std::vector<std::uint8_t>, std::string>;  // bytes, or a read error

  std::vector<std::vector<std::uint8_t>> requests;
  std::deque<Reply> replies;  // when empty, every request gets status 0 and no data
  std::optional<std::string> write_error;
  std::function<void(const std::vector<std::uint8_t>&)> on_request;  // the driver acting on it
  int opens = 0;
  int closes = 0;
};

class FakeDriverPipe : public display::DriverPipe {
 public:
  explicit FakeDriverPipe(std::shared_ptr<FakeDriverState> state) : state_(std::move(state)) {}
  ~FakeDriverPipe() override { ++state_->closes; }

  Result<void> write_all(std::span<const std::uint8_t> bytes) override {
    if (state_->write_error) return fail(*state_->write_error);
    state_->requests.emplace_back(bytes.begin(), bytes.end());
    if (state_->on_request) state_->on_request(state_->requests.back());
    return {};
  }

  Result<std::size_t> read_once(std::span<std::uint8_t> buffer) override {
    FakeDriverState::Reply reply = std::vector<std::uint8_t>{0, 0, 0, 0};
    if (!state_->replies.empty()) {
      reply = std::move(state_->replies.front());
      state_->replies.pop_front();
    }
    if (auto* error = std::get_if<std::string>(&reply)) return fail(*error);
    const auto& bytes = std::get<std::vector<std::uint8_t>>(reply);
    const std::size_t n = std::min(bytes.size(), buffer.size());
    std::copy_n(bytes.begin(), n, buffer.begin());
    return n;
  }

 private:
  std::shared_ptr<FakeDriverState> state_;
};

class FakeDriverApi : public display::DriverApi {
 public:
  bool device_interface_present() override {
    ++presence_checks;
    return present;
  }

  Result<std::unique_ptr<display::DriverPipe>> open_pipe() override {
    if (open_error) return fail(*open_error);
    ++state->opens;
    return std::make_unique<FakeDriverPipe>(state);
  }

  bool present = true;
  std::optional<std::string> open_error;
  int presence_checks = 0;
  std::shared_ptr<FakeDriverState> state = std::make_shared<FakeDriverState>();
};

}  // namespace vantaglide::testing
