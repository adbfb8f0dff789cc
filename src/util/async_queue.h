// Unbounded queues between tasks and threads: many senders, one receiver. Pushing never
// blocks and works from any thread; the receiver waits on the asynchronous runtime.
//
// The receiver's wait takes nothing from the queue. A loop that races the wait against a
// timer (and cancels the loser) therefore never loses an item: it waits, then takes with
// try_pop.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantaglide {

template <class T>
class QueueSender;
template <class T>
class QueueReceiver;
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue();

namespace queue_detail {

template <class T>
class State : public std::enable_shared_from_this<State<T>> {
 public:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  bool push(T item) {
    std::unique_lock lock(mutex_);
    if (!receiver_alive_) return false;
    items_.push_back(std::move(item));
    wake(lock);
    return true;
  }

  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  bool has_item() {
    std::lock_guard lock(mutex_);
    return !items_.empty();
  }

  bool finished() {
    std::lock_guard lock(mutex_);
    return items_.empty() && senders_ == 0;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void remove_sender() {
    std::unique_lock lock(mutex_);
    if (--senders_ == 0) wake(lock);
  }

  void drop_receiver() {
    std::deque<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    dropped.swap(items_);
  }

  // Completes once an item is queued or every sender is gone; one waiter at a time.
  template <class H>
  void async_wait(H&& typed_handler) {
    auto slot = boost::asio::get_associated_cancellation_slot(typed_handler);
    // Taken from the typed handler: its executor can post without running inline.
    boost::asio::any_io_executor work =
        boost::asio::prefer(boost::asio::get_associated_executor(typed_handler),
                            boost::asio::execution::outstanding_work.tracked);
    Handler handler(std::forward<H>(typed_handler));
    std::unique_lock lock(mutex_);
    if (!items_.empty() || senders_ == 0) {
      lock.unlock();
      complete(std::move(work), std::move(handler), {});
      return;
    }
    const std::uint64_t id = ++next_waiter_;
    waiter_.emplace(Waiter{std::move(handler), std::move(work), id});
    if (slot.is_connected()) {
      // Under the lock, so no push can complete the wait (and resume the waiter, which owns
      // the slot) before this is done. The slot may still fire after the wait completed: the
      // id tells such a stale call apart.
      slot.assign([weak = this->weak_from_this(), id](boost::asio::cancellation_type) {
        if (auto state = weak.lock()) state->cancel(id);
      });
    }
  }

 private:
  struct Waiter {
    Handler handler;
    boost::asio::any_io_executor work;
    std::uint64_t id;
  };

  static void complete(boost::asio::any_io_executor work, Handler handler,
                       boost::system::error_code ec) {
    // Never inline: the waiter may be inside its own initiation or hold other locks.
    boost::asio::post(work,
                      [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
  }

  void wake(std::unique_lock<std::mutex>& lock) {
    if (!waiter_) return;
    Waiter w = std::move(*waiter_);
    waiter_.reset();
    lock.unlock();
    complete(std::move(w.work), std::move(w.handler), {});
  }

  void cancel(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    if (!waiter_ || waiter_->id != id) return;
    Waiter w = std::move(*waiter_);
    waiter_.reset();
    lock.unlock();
    complete(std::move(w.work), std::move(w.handler), boost::asio::error::operation_aborted);
  }

  std::mutex mutex_;
  std::deque<T> items_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
  std::optional<Waiter> waiter_;
  std::uint64_t next_waiter_ = 0;
};

}  // namespace queue_detail

// The sending end; copy it to give another producer its own handle. The receiver sees the
// queue end once every copy is gone.
template <class T>
class QueueSender {
 public:
  QueueSender(const QueueSender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  QueueSender(QueueSender&& other) noexcept : state_(std::move(other.state_)) {}
  QueueSender& operator=(QueueSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~QueueSender() {
    if (state_) state_->remove_sender();
  }

  // Appends an item; false (and the item dropped) when the receiver is gone. Never blocks.
  bool push(T item) const { return state_ && state_->push(std::move(item)); }

 private:
  friend std::pair<QueueSender<T>, QueueReceiver<T>> make_queue<T>();
  explicit QueueSender(std::shared_ptr<queue_detail::State<T>> state) : state_(std::move(state)) {
    state_->add_sender();
  }

  std::shared_ptr<queue_detail::State<T>> state_;
};

// The receiving end: one consumer, on the asynchronous runtime.
template <class T>
class QueueReceiver {
 public:
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  ~QueueReceiver() {
    if (state_) state_->drop_receiver();
  }

  // Waits until an item is there or every sender is gone, taking nothing. Cancelling the
  // wait (for instance because a timer won a race) leaves the queue as it was.
  boost::asio::awaitable<void> wait_ready() {
    // GCC 12 may destroy an initiation object twice when it is awaited, so this one holds
    // only a plain pointer; the receiver, alive while it waits, keeps the state.
    auto* state = state_.get();
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                         void(boost::system::error_code)>(
        [state](auto handler) { state->async_wait(std::move(handler)); },
        boost::asio::use_awaitable);
  }

  std::optional<T> try_pop() { return state_->try_pop(); }
  bool has_item() const { return state_->has_item(); }
  // Every sender is gone and nothing is left.
  bool finished() const { return state_->finished(); }
  // What wait_ready waits for: an item, or the end.
  bool ready() const { return has_item() || finished(); }

  // The next item; nullopt once every sender is gone and the queue is empty.
  boost::asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      if (auto item = try_pop()) co_return item;
      if (finished()) co_return std::nullopt;
      co_await wait_ready();
    }
  }

 private:
  friend std::pair<QueueSender<T>, QueueReceiver<T>> make_queue<T>();
  explicit QueueReceiver(std::shared_ptr<queue_detail::State<T>> state)
      : state_(std::move(state)) {}

  std::shared_ptr<queue_detail::State<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
  auto state = std::make_shared<queue_detail::State<T>>();
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace vantaglide
