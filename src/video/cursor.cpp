#include "video/cursor.h"

#include <algorithm>
#include <cstddef>

namespace vantaglide::video {
namespace {

// The part of the shape that lies on the frame, as shape rows and columns [begin, end).
struct Visible {
  std::int64_t row_begin, row_end, col_begin, col_end;
};

Visible clip(const CapturedFrame& frame, const PointerState& p) {
  const std::int64_t x = p.x, y = p.y;
  return {std::max<std::int64_t>(0, -y),
          std::min<std::int64_t>(p.shape.height, std::int64_t{frame.height} - y),
          std::max<std::int64_t>(0, -x),
          std::min<std::int64_t>(p.shape.width, std::int64_t{frame.width} - x)};
}

template <class PerPixel>
void for_each_visible(CapturedFrame& frame, const PointerState& p, PerPixel per_pixel) {
  const Visible v = clip(frame, p);
  for (std::int64_t row = v.row_begin; row < v.row_end; ++row) {
    for (std::int64_t col = v.col_begin; col < v.col_end; ++col) {
      const std::size_t at = (static_cast<std::size_t>(p.y + row) * frame.width +
                              static_cast<std::size_t>(p.x + col)) *
                             4;
      per_pixel(static_cast<std::size_t>(row), static_cast<std::size_t>(col),
                frame.data.data() + at);
    }
  }
}

void draw_monochrome(CapturedFrame& frame, const PointerState& p) {
  const auto& s = p.shape;
  for_each_visible(frame, p, [&](std::size_t row, std::size_t col, std::uint8_t* d) {
    const std::size_t and_at = row * s.pitch + col / 8;
    const std::size_t xor_at = (row + s.height) * s.pitch + col / 8;
    if (xor_at >= s.bytes.size()) return;
    const int bit = 7 - static_cast<int>(col % 8);
    const bool and_bit = (s.bytes[and_at] >> bit) & 1;
    const bool xor_bit = (s.bytes[xor_at] >> bit) & 1;
    for (int c = 0; c < 3; ++c) {
      if (and_bit) {
        if (xor_bit) d[c] = static_cast<std::uint8_t>(~d[c]);
      } else {
        d[c] = xor_bit ? 255 : 0;
      }
    }
  });
}

void draw_color(CapturedFrame& frame, const PointerState& p) {
  const auto& s = p.shape;
  for_each_visible(frame, p, [&](std::size_t row, std::size_t col, std::uint8_t* d) {
    const std::size_t at = row * s.pitch + 4 * col;
    if (at + 4 > s.bytes.size()) return;
    const unsigned a = s.bytes[at + 3];
    for (int c = 0; c < 3; ++c) {
      d[c] = static_cast<std::uint8_t>((s.bytes[at + c] * a + d[c] * (255 - a) + 127) / 255);
    }
  });
}

void draw_masked_color(CapturedFrame& frame, const PointerState& p) {
  const auto& s = p.shape;
  for_each_visible(frame, p, [&](std::size_t row, std::size_t col, std::uint8_t* d) {
    const std::size_t at = row * s.pitch + 4 * col;
    if (at + 4 > s.bytes.size()) return;
    const bool xor_mode = s.bytes[at + 3] != 0;
    for (int c = 0; c < 3; ++c) d[c] = xor_mode ? d[c] ^ s.bytes[at + c] : s.bytes[at + c];
  });
}

}  // namespace

void draw_pointer(CapturedFrame& frame, const PointerState& pointer) {
  if (!pointer.visible || pointer.shape.width == 0 || pointer.shape.height == 0) return;
  if (frame.data.size() < std::size_t{frame.width} * frame.height * 4) return;
  switch (static_cast<PointerShapeType>(pointer.shape.type)) {
    case PointerShapeType::Monochrome:
      draw_monochrome(frame, pointer);
      break;
    case PointerShapeType::Color:
      draw_color(frame, pointer);
      break;
    case PointerShapeType::MaskedColor:
      draw_masked_color(frame, pointer);
      break;
  }
}

}  // namespace vantaglide::video
