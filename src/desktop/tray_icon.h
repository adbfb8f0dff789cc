// The tray icon drawn in code, for when the program's own icon resource cannot be loaded: a
// blue rounded square with a white monitor on it.
#pragma once

#include <array>
#include <cstdint>

namespace vantaglide::tray {

inline constexpr int kIconSize = 32;

// 32×32 pixels, rows top to bottom, 4 bytes each: R, G, B, A (not premultiplied).
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

IconPixels drawn_icon();

}  // namespace vantaglide::tray
