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

// The pixels as a Windows icon file (.ico): one 32×32 image of 32-bit colour with its alpha,
// and the transparency mask older readers use. The program's own icon (its resource 1) is
// this file made from drawn_icon().
std::vector<std::uint8_t> icon_file(const IconPixels& pixels);

}  // namespace vantaglide::tray
