// The agent's state as the tray and the updater see it, published by the agent loop: one
// value, replaced whole, handed to every subscriber when it changes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantaglide::control {

struct HostStatus {
  bool online = false;               // the signalling connection is signed in
  std::uint32_t streaming_cars = 0;  // cars with a session now
  bool paused = false;               // offers are refused
  bool driver_present = false;       // the display driver's interface exists
  bool driver_update_available = false;
  std::optional<std::string> pending_update;  // downloaded, installs once no car streams
  bool extend = false;                        // the stored display mode
  bool touch_for_all = false;                 // the stored touch setting
  bool stopped = false;  // the agent has stopped: streams closed, monitor unplugged, loop over

  bool operator==(const HostStatus&) const = default;
};

class StatusBoard {
 public:
  using Subscriber = std::function<void(const HostStatus&)>;

  // Ends a subscription when destroyed; the subscriber is never called after that returns.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) noexcept = default;
    ~Subscription();

   private:
    friend class StatusBoard;
    Subscription(StatusBoard* board, std::list<Subscriber>::iterator at)
        : board_(board, Unsubscribe{at}) {}
    struct Unsubscribe {
      std::list<Subscriber>::iterator at;
      void operator()(StatusBoard* board) const;
    };
    std::unique_ptr<StatusBoard, Unsubscribe> board_;
  };

  explicit StatusBoard(HostStatus first = {}) : status_(std::move(first)) {}
  StatusBoard(const StatusBoard&) = delete;
  StatusBoard& operator=(const StatusBoard&) = delete;

  HostStatus current() const;

  // Changes the status; when it differs afterwards, every subscriber is called with the new
  // value before this returns, on this thread. Subscribers must not call back into the board.
  void update(const std::function<void(HostStatus&)>& change);

  // The subscriber is called once at once with the current status, then on every change.
  [[nodiscard]] Subscription subscribe(Subscriber subscriber);

  // Blocks until `done` holds for the status.
  void wait_until(const std::function<bool(const HostStatus&)>& done) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  HostStatus status_;
  std::list<Subscriber> subscribers_;
};

}  // namespace vantaglide::control
