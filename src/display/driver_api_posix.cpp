// The display driver exists only on Windows: here it is never present, the way a PC without it
// looks, so extend mode falls back to duplicating the (test-pattern) monitor.
#include "display/driver_api.h"

namespace vantaglide::display {
namespace {

class NoDriver final : public DriverApi {
 public:
  bool device_interface_present() override { return false; }

  std::expected<std::unique_ptr<DriverPipe>, std::string> open_pipe() override {
    return std::unexpected("the display driver's pipe exists only on Windows");
  }
};

}  // namespace

DriverApi& system_driver_api() {
  static NoDriver api;
  return api;
}

}  // namespace vantaglide::display
