#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>

#include "util/clock.h"
#include "util/win32.h"
#include "video/hardware_encoder.h"
#include "video/mf_encoder.h"
#include "video/transform_api.h"

namespace vantaglide::video {
namespace {

constexpr std::chrono::microseconds kPollPause{300};
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which mingw-w64's headers lack.
constexpr DWORD kHighResolutionTimer = 0x2;

// The pause between two polls of an idle asynchronous transform. Sleep (and sleep_for, which
// uses it) rounds up to the system timer's tick, often 15.6 ms, which would make every idle poll
// cost a whole tick; a high-resolution waitable timer (Windows 10 1803 and later) keeps it near
// 0.3 ms.
class PollPause {
 public:
  PollPause()
      : timer_(CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS)) {}

  void operator()() {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(kPollPause.count() * 10);  // relative, 100-ns units
    if (timer_ && SetWaitableTimer(timer_.get(), &due, 0, nullptr, nullptr, FALSE)) {
      WaitForSingleObject(timer_.get(), INFINITE);
      return;
    }
    std::this_thread::sleep_for(kPollPause);
  }

 private:
  win32::UniqueHandle timer_;
};

}  // namespace

Result<std::unique_ptr<H264Encoder>> create_hardware_encoder(const EncoderConfig& config) {
  auto pause = std::make_shared<PollPause>();
  PumpTiming timing{system_clock(), [pause] { (*pause)(); }};
  auto encoder = HardwareEncoder::create(system_media_foundation(), std::move(timing), config);
  if (!encoder) return std::unexpected(encoder.error());
  return std::unique_ptr<H264Encoder>(std::move(*encoder));
}

}  // namespace vantaglide::video
