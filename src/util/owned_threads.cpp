#include "util/owned_threads.h"

#include <system_error>

#include "util/log.h"
#include "util/thread_name.h"

namespace vantaglide {

bool OwnedThreads::start(std::string name, std::function<void(std::stop_token)> body) {
  std::list<Owned> finished;
  std::lock_guard lock(mutex_);
  if (stopping_) {
    log::get("vantaglide_host::agent").warn("not starting thread {}: the agent is stopping", name);
    return false;
  }
  // Joining ended threads here keeps the list as short as the work that runs.
  for (auto it = threads_.begin(); it != threads_.end();) {
    auto next = std::next(it);
    if (it->ended->load()) finished.splice(finished.end(), threads_, it);
    it = next;
  }
  auto& owned = threads_.emplace_back();
  owned.name = name;
  try {
    owned.thread = std::jthread([name = std::move(name), ended = owned.ended,
                                 body = std::move(body)](std::stop_token stop) {
      set_current_thread_name(name);
      body(std::move(stop));
      ended->store(true);
    });
  } catch (const std::system_error& e) {
    log::get("vantaglide_host::agent").warn("could not start thread {}: {}", owned.name, e.what());
    threads_.pop_back();
    return false;
  }
  // `finished` goes after the lock: their threads have returned, so the joins are short.
  return true;
}

void OwnedThreads::request_stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (auto& owned : threads_) owned.thread.request_stop();
}

void OwnedThreads::stop_and_join() {
  std::list<Owned> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  for (auto& owned : threads) owned.thread.request_stop();
  for (auto& owned : threads) owned.thread.join();
}

std::size_t OwnedThreads::running() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace vantaglide
