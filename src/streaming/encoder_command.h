// What a session asks of its encode thread, and the queue that carries it there.
#pragma once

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

// Unbounded, many producers (agent loop, keyframe requests, bitrate controller), one consumer:
// the encode thread, which drains it before each frame without ever waiting on it.
class CommandQueue {
 public:
  // Dropped silently once the queue is closed.
  void push(EncoderCommand command) {
    std::lock_guard lock(mutex_);
    if (!closed_) commands_.push_back(command);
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
