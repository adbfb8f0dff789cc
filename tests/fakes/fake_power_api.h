// The system's power requests, recorded in order.
#pragma once

#include <mutex>
#include <vector>

#include "app/power_api.h"

namespace vantaglide::testing {

class FakePowerApi : public app::PowerApi {
 public:
  void keep_awake(bool awake) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(awake);
  }

  std::vector<bool> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> requests_;
};

}  // namespace vantaglide::testing
