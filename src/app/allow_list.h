// The paired cars (cars.txt) and which of them may send input.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "shell/settings.h"
#include "util/error.h"

namespace vantaglide::app {

// Not thread-safe by itself; the process shares one through SharedAllowList.
class AllowList {
 public:
  // Reads cars.txt; a missing file gives an empty list (and no file until the first save).
  static Result<AllowList> load(const std::filesystem::path& path);

  bool contains(std::string_view car_id) const;
  // Inserts the car and saves.
  void add(std::string_view car_id);
  // Marks a listed car as allowed to send input and saves; does nothing for other cars.
  void grant_input(std::string_view car_id);
  // True for a car marked "input", or for any listed car while touch is allowed for all.
  bool input_allowed(std::string_view car_id, bool touch_allowed) const;

  // Rewrites cars.txt whole, sorted by car id. Failures are ignored by design: the list in
  // memory stays authoritative for the rest of the run.
  void save() const;

  const std::set<std::string, std::less<>>& cars() const { return cars_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit AllowList(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  std::set<std::string, std::less<>> cars_;
  std::set<std::string, std::less<>> input_;
};

// The one allow-list of the process, behind its mutex. Lock order: taken inside the
// injector's and a session's touch-state locks, never around them.
class SharedAllowList {
 public:
  // `settings` says whether every listed car may send input; it outlives this list.
  SharedAllowList(AllowList list, const settings::Settings& settings)
      : list_(std::move(list)), settings_(settings) {}

  // Runs `f` with the list under one hold of the mutex (add then grant, for example).
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(list_);
  }

  bool contains(std::string_view car_id);
  // Asks with the touch setting as it is now.
  bool input_allowed(std::string_view car_id);

 private:
  std::mutex mutex_;
  AllowList list_;
  const settings::Settings& settings_;
};

}  // namespace vantaglide::app
