// The platform's set-up of a thread that captures and encodes: the COM multithreaded apartment
// on Windows, nothing elsewhere. Held for the thread's whole life.
#pragma once

#include <functional>
#include <memory>

namespace vantaglide::video {

class EncodeThreadScope {
 public:
  virtual ~EncodeThreadScope() = default;
};

// Called first thing on the encode thread; the scope is destroyed last, after the stream's
// capture and encoder. Only the platform environment calls this directly.
std::unique_ptr<EncodeThreadScope> enter_encode_thread();

using EncodeThreadSetup = std::function<std::unique_ptr<EncodeThreadScope>()>;

}  // namespace vantaglide::video
