// What a session asks of its encode thread, and the queue that carries it there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <variant>
#include <vector>

namespace vantaglide::streaming {

struct Keyframe {
  bool operator==(const Keyframe&) const = default;
};
struct Bitrate {
  std::uint32_t kbps;
  bool operator==(const Bitrate&) const = default;
};
using EncoderCommand = std::variant<Keyframe, Bitrate>;

// Many producers (agent loop, keyframe requests, bitrate controller), one consumer: the
// encode thread, which drains it before each frame without ever waiting on it. The car drives
// the producers, so the queue is bounded: a keyframe request while one is waiting adds
// nothing, and once kMaxCommands wait, a new bitrate replaces the last one queued (only the
// latest counts) and a keyframe request is dropped.
class CommandQueue {
 public:
  static constexpr std::size_t kMaxCommands = 64;

  // Dropped silently once the queue is closed.
  void push(EncoderCommand command) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    const bool keyframe = std::holds_alternative<Keyframe>(command);
    if (keyframe && std::ranges::any_of(commands_, [](const EncoderCommand& queued) {
          return std::holds_alternative<Keyframe>(queued);
        })) {
      return;
    }
    if (commands_.size() < kMaxCommands) {
      commands_.push_back(command);
      return;
    }
    if (keyframe) return;
    auto last_bitrate = std::ranges::find_if(
        commands_.rbegin(), commands_.rend(),
        [](const EncoderCommand& queued) { return std::holds_alternative<Bitrate>(queued); });
    if (last_bitrate != commands_.rend()) *last_bitrate = command;
  }
  std::vector<EncoderCommand> drain() {
    std::lock_guard lock(mutex_);
    std::vector<EncoderCommand> out(commands_.begin(), commands_.end());
    commands_.clear();
    return out;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    commands_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<EncoderCommand> commands_;
  bool closed_ = false;
};

}  // namespace vantaglide::streaming
