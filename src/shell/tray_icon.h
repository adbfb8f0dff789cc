// The tray icon drawn in code, for when the program's own icon resource cannot be loaded: a
// blue rounded square with a white monitor on it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vantaglide::tray {

inline constexpr int kIconSize = 32;

// 32×32 pixels, rows top to bottom, 4 bytes each: R, G, B, A (not premultiplied).
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

IconPixels drawn_icon();

// The sizes the program's icon carries: the notification area's and the window lists' at 100 %,
// 125 % and 150 % scale, so Windows picks an image instead of stretching one.
inline constexpr std::array<int, 5> kIconFileSizes = {16, 20, 24, 32, 48};

// A square image of `size` pixels in the layout of IconPixels.
struct IconImage {
  int size = 0;
  std::vector<std::uint8_t> rgba;
};

// The drawing resampled to `size` pixels: each pixel is the average of the area of the drawing
// it covers, colours weighted by their alpha (so a half-covered edge stays the same blue, only
// more transparent). At 32 it is the drawing itself.
IconImage scaled_icon(const IconPixels& pixels, int size);

// The images as a Windows icon file (.ico): each of 32-bit colour with its alpha, and the
// transparency mask older readers use. The program's own icon (its resource 1) is this file
// made from drawn_icon() at every size of kIconFileSizes.
std::vector<std::uint8_t> icon_file(const std::vector<IconImage>& images);

}  // namespace vantaglide::tray
