// One desktop duplication of one monitor: made from the monitor's GDI name, it copies each new
// desktop image into a cached packed-BGRA image and keeps track of the pointer. It knows
// nothing of timing; DesktopDuplicator decides when to make, use and drop it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/error.h"
#include "video/cursor.h"
#include "video/duplication_api.h"

namespace vantaglide::video {

class DesktopDuplication {
 public:
  // Finds the output whose device name equals `device_name` (ASCII case ignored) on the
  // adapters in order, and duplicates it into a staging texture of the duplication's mode
  // size (not rotated).
  static Result<DesktopDuplication> create(DuplicationApi& api, std::string_view device_name);

  enum class Outcome {
    NewImage,    // the cached image changed
    NoNewImage,  // nothing changed in time, or only the pointer did
    AccessLost,  // the duplication is gone (a mode change, a secure desktop); make a new one
  };
  // Waits up to timeout_ms for a change, then copies at most one image. Every acquired frame
  // is released before this returns. An error leaves the duplication unusable.
  Result<Outcome> acquire(std::uint32_t timeout_ms);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // The desktop without the pointer; empty until the first image.
  const std::vector<std::uint8_t>& image() const { return image_; }
  const PointerState& pointer() const { return pointer_; }

 private:
  DesktopDuplication() = default;
  Result<void> copy_image(AcquiredFrame& frame);
  Result<void> read_pointer(const FrameInfo& info);

  // Members in the order they are released in reverse: the device outlives what it made.
  std::unique_ptr<D3dDevice> device_;
  std::unique_ptr<D3dContext> context_;
  std::unique_ptr<OutputDuplication> duplication_;
  std::unique_ptr<D3dTexture> staging_;
  std::uint32_t width_ = 0, height_ = 0;
  std::vector<std::uint8_t> image_;
  PointerState pointer_;
};

}  // namespace vantaglide::video
