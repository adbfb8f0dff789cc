#include "shell/tray_icon.h"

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

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> icon_file(const IconPixels& pixels) {
  constexpr std::uint32_t kDirectorySize = 6 + 16;
  constexpr std::uint32_t kHeaderSize = 40;
  constexpr std::uint32_t kColourSize = kIconSize * kIconSize * 4;
  constexpr std::uint32_t kMaskRowSize = (kIconSize + 31) / 32 * 4;  // rows of whole 32-bit words
  constexpr std::uint32_t kImageSize = kHeaderSize + kColourSize + kMaskRowSize * kIconSize;

  std::vector<std::uint8_t> out;
  out.reserve(kDirectorySize + kImageSize);
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon, not a cursor
  put16(out, 1);  // one image
  out.push_back(kIconSize);
  out.push_back(kIconSize);
  out.push_back(0);  // no palette
  out.push_back(0);
  put16(out, 1);   // planes
  put16(out, 32);  // bits per pixel
  put32(out, kImageSize);
  put32(out, kDirectorySize);

  // The image is a bitmap without its file header, twice as high: colour rows, then mask rows.
  put32(out, kHeaderSize);
  put32(out, kIconSize);
  put32(out, kIconSize * 2);
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);  // BI_RGB
  put32(out, kColourSize + kMaskRowSize * kIconSize);
  for (int i = 0; i < 4; ++i) put32(out, 0);  // resolution and palette counts

  // Bitmap rows run bottom to top, pixels as B, G, R, A.
  for (int y = kIconSize - 1; y >= 0; --y) {
    for (int x = 0; x < kIconSize; ++x) {
      const auto* p = &pixels[(y * kIconSize + x) * 4];
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  // Mask bit 1 = transparent, most significant bit first.
  for (int y = kIconSize - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(kMaskRowSize, 0);
    for (int x = 0; x < kIconSize; ++x) {
      if (pixels[(y * kIconSize + x) * 4 + 3] == 0) row[x / 8] |= 0x80 >> (x % 8);
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace vantaglide::tray
