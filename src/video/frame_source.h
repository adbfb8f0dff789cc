// Where the pictures of a stream come from: the desktop, or a test pattern where there is none.
#pragma once

#include <optional>

#include "util/error.h"
#include "video/captured_frame.h"

namespace vantaglide::video {

class FrameSource {
 public:
  virtual ~FrameSource() = default;

  // The next picture; nothing when there is no new picture to send now (not an error: a source
  // that fails for a while and retries by itself also says nothing). An error means the source
  // has failed for good and the stream ends with it.
  // Called only by the stream's encode thread, once per frame interval; must not block for
  // longer than a few milliseconds.
  virtual Result<std::optional<CapturedFrame>> next_frame() = 0;

  // Hands a frame back once it is encoded, so that the next one can reuse its buffer instead
  // of allocating megabytes on every tick. Optional for a source.
  virtual void recycle(CapturedFrame frame) { (void)frame; }
};

}  // namespace vantaglide::video
