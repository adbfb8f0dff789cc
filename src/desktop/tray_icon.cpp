#include "desktop/tray_icon.h"

#include <algorithm>

namespace vantaglide::tray {
namespace {

bool in(int v, int low, int high) { return v >= low && v <= high; }

// Outside the quarter circles of radius 5 in each corner.
bool in_rounded_square(int x, int y) {
  const int a = std::min(x, kIconSize - 1 - x);
  const int b = std::min(y, kIconSize - 1 - y);
  if (a > 4 || b > 4) return true;
  return (5 - a) * (5 - a) + (5 - b) * (5 - b) <= 25;
}

// A monitor outline of 2-pixel lines, its neck and its base.
bool on_monitor(int x, int y) {
  const bool frame_rows = (in(y, 8, 9) || in(y, 19, 20)) && in(x, 6, 25);
  const bool frame_columns = (in(x, 6, 7) || in(x, 24, 25)) && in(y, 10, 18);
  const bool neck = in(x, 15, 16) && in(y, 21, 22);
  const bool base = in(x, 12, 19) && in(y, 23, 24);
  return frame_rows || frame_columns || neck || base;
}

}  // namespace

IconPixels drawn_icon() {
  IconPixels pixels{};  // transparent
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      if (!in_rounded_square(x, y)) continue;
      auto* p = &pixels[(y * kIconSize + x) * 4];
      if (on_monitor(x, y)) {
        p[0] = p[1] = p[2] = 255;
      } else {
        p[0] = 42, p[1] = 109, p[2] = 244;
      }
      p[3] = 255;
    }
  }
  return pixels;
}

}  // namespace vantaglide::tray
