#include "control/host_status.h"

namespace vantaglide::control {

StatusBoard::Subscription::~Subscription() = default;

void StatusBoard::Subscription::Unsubscribe::operator()(StatusBoard* board) const {
  std::lock_guard lock(board->mutex_);
  board->subscribers_.erase(at);
}

HostStatus StatusBoard::current() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void StatusBoard::update(const std::function<void(HostStatus&)>& change) {
  // Subscribers run under the lock, so each sees every change in order and none runs after
  // its subscription ended.
  std::lock_guard lock(mutex_);
  HostStatus next = status_;
  change(next);
  if (next == status_) return;
  status_ = std::move(next);
  for (const auto& subscriber : subscribers_) subscriber(status_);
  changed_.notify_all();
}

StatusBoard::Subscription StatusBoard::subscribe(Subscriber subscriber) {
  std::lock_guard lock(mutex_);
  subscriber(status_);
  auto at = subscribers_.insert(subscribers_.end(), std::move(subscriber));
  return Subscription(this, at);
}

void StatusBoard::wait_until(const std::function<bool(const HostStatus&)>& done) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done(status_); });
}

}  // namespace vantaglide::control
