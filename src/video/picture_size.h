// The size a stream's pictures are encoded at: the captured picture scaled down to fit the
// car's viewport, so that a large desktop never costs more pixels than the car can show.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vantaglide::video {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// `source` scaled to fit within `bound`: its shape kept, never enlarged, each side even (H.264's
// 4:2:0 chroma needs whole 2x2 blocks) and at least 2. A `bound` side of 0 bounds nothing on
// that axis. Integer arithmetic, so 1920x1080 into 1280x720 is exactly 1280x720.
constexpr PictureSize fit_within(PictureSize source, PictureSize bound) {
  std::uint64_t w = source.width, h = source.height;
  const std::uint64_t bw = bound.width == 0 ? w : bound.width;
  const std::uint64_t bh = bound.height == 0 ? h : bound.height;
  if (w > bw || h > bh) {
    // The tighter side sets the scale: w/h is kept and the other side is rounded down.
    if (w * bh >= h * bw) {
      h = h * bw / w;
      w = bw;
    } else {
      w = w * bh / h;
      h = bh;
    }
  }
  const auto even = [](std::uint64_t side) {
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(2, side & ~std::uint64_t{1}));
  };
  return {even(w), even(h)};
}

}  // namespace vantaglide::video
