#include "rtc/peer_connection.h"

#include <utility>

namespace vantaglide::rtc {

std::string_view to_string(PeerState state) {
  switch (state) {
    case PeerState::New:
      return "new";
    case PeerState::Connecting:
      return "connecting";
    case PeerState::Connected:
      return "connected";
    case PeerState::Disconnected:
      return "disconnected";
    case PeerState::Failed:
      return "failed";
    case PeerState::Closed:
      return "closed";
  }
  return "unknown";
}

void DataChannel::set_notify(std::function<void()> notify) {
  bool pending;
  {
    std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
    pending = !messages_.empty() || closed_;
  }
  if (pending) notify_now();
}

std::vector<DataChannel::Message> DataChannel::take_messages() {
  std::lock_guard lock(mutex_);
  queued_bytes_ = 0;
  return std::exchange(messages_, {});
}

bool DataChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void DataChannel::deliver(Message message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (messages_.size() >= kMaxQueuedMessages ||
        message.bytes.size() > kMaxQueuedBytes - queued_bytes_) {
      return;  // the reader is behind or gone; the sender is over any sane rate
    }
    queued_bytes_ += message.bytes.size();
    messages_.push_back(std::move(message));
  }
  notify_now();
}

void DataChannel::mark_closed() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  notify_now();
}

bool DataChannel::has_notify() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(notify_);
}

void DataChannel::notify_now() {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    notify = notify_;
  }
  if (notify) notify();
}

}  // namespace vantaglide::rtc
