#include "app/power_api.h"

namespace vantaglide::app {
namespace {

// The test pattern goes on whether the desktop sleeps or not.
class PosixPowerApi : public PowerApi {
 public:
  void keep_awake(bool) override {}
};

}  // namespace

std::unique_ptr<PowerApi> system_power_api() { return std::make_unique<PosixPowerApi>(); }

}  // namespace vantaglide::app
