// Drawing the mouse pointer into a captured desktop image. Desktop duplication delivers the
// desktop without the pointer and the pointer's shape separately, in one of three formats; the
// pointer is drawn into each copy handed to the encoder, never into the cached desktop image.
#pragma once

#include <cstdint>
#include <vector>

#include "video/captured_frame.h"

namespace vantaglide::video {

// DXGI_OUTDUPL_POINTER_SHAPE_TYPE values.
enum class PointerShapeType : std::uint32_t {
  Monochrome = 1,   // 1 bit per pixel: an AND mask followed by an XOR mask of the same size
  Color = 2,        // BGRA, alpha-blended
  MaskedColor = 4,  // BGRA whose alpha byte says XOR (non-zero) or replace (zero)
};

struct PointerShape {
  std::vector<std::uint8_t> bytes;
  std::uint32_t type = 0;  // a PointerShapeType value; others draw nothing
  std::uint32_t width = 0;
  // Rows of the picture: for a monochrome shape half of what DXGI reports, since DXGI counts
  // both masks.
  std::uint32_t height = 0;
  std::uint32_t pitch = 0;  // bytes from one row of the shape to the next
};

struct PointerState {
  std::int32_t x = 0;  // the shape's top-left corner in desktop pixels; may lie off the image
  std::int32_t y = 0;
  bool visible = false;
  PointerShape shape;  // width and height 0 until DXGI has sent a shape
};

// Draws the pointer into `frame` (packed BGRA). Shape pixels outside the frame, and pixels
// whose bytes lie beyond the end of the shape's bytes, are skipped. Only B, G and R change.
void draw_pointer(CapturedFrame& frame, const PointerState& pointer);

}  // namespace vantaglide::video
