// The display driver exists only on Windows: here it is never present, the way a PC without it
// looks, so extend mode falls back to duplicating the (test-pattern) monitor.
#include "display/driver_api.h"

namespace vantaglide::display {
namespace {

class NoDriver final : public DriverApi {
 public:
  bool device_interface_present() override { return false; }

  Result<std::unique_ptr<DriverPipe>> open_pipe() override {
    return fail("the display driver's pipe exists only on Windows");
  }
};

}  // namespace

std::unique_ptr<DriverApi> system_driver_api() { return std::make_unique<NoDriver>(); }

}  // namespace vantaglide::display
