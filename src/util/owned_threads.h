// The threads the program starts beside the runtime's workers (update checks, the driver item,
// message boxes): each has a name and an owner that asks it to stop and joins it, so none
// outlives what it borrows.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace vantaglide {

class OwnedThreads {
 public:
  OwnedThreads() = default;
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;
  ~OwnedThreads() { stop_and_join(); }

  // Runs `body` on a new thread named `name`; its stop token is requested by request_stop.
  // Threads that have ended are joined here. False, with a warning logged, when the thread
  // cannot be started or the owner is stopping: `body` does not run then. Any thread may call
  // it.
  bool start(std::string name, std::function<void(std::stop_token)> body);

  // Asks every thread to stop (their stop callbacks run on the calling thread) and refuses new
  // ones. Returns at once.
  void request_stop();

  // request_stop, then waits for every thread to end. Never call it from one of them.
  void stop_and_join();

  // The threads started and not yet joined.
  std::size_t running() const;

 private:
  struct Owned {
    std::string name;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
  };

  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::list<Owned> threads_;
};

}  // namespace vantaglide
