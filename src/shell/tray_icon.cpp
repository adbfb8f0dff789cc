#include "shell/tray_icon.h"

#include <algorithm>
#include <cmath>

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

IconImage scaled_icon(const IconPixels& pixels, int size) {
  IconImage image{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
  const double step = static_cast<double>(kIconSize) / size;  // drawing pixels per image pixel
  // How much of drawing pixel i lies in [low, high).
  auto overlap = [](int i, double low, double high) {
    return std::max(0.0, std::min<double>(i + 1, high) - std::max<double>(i, low));
  };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double left = x * step, right = left + step, top = y * step, bottom = top + step;
      double sums[4] = {};  // premultiplied R, G, B, and A
      for (int sy = static_cast<int>(top); sy < kIconSize && sy < bottom; ++sy) {
        for (int sx = static_cast<int>(left); sx < kIconSize && sx < right; ++sx) {
          const double weight = overlap(sx, left, right) * overlap(sy, top, bottom);
          const auto* p = &pixels[(sy * kIconSize + sx) * 4];
          const double alpha = p[3] / 255.0;
          for (int c = 0; c < 3; ++c) sums[c] += weight * alpha * p[c];
          sums[3] += weight * alpha;
        }
      }
      auto* out = &image.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      const double coverage = sums[3] / (step * step);
      out[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
      if (out[3] == 0) continue;
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<std::uint8_t>(std::lround(sums[c] / sums[3]));
    }
  }
  return image;
}

std::vector<std::uint8_t> icon_file(const std::vector<IconImage>& images) {
  constexpr std::uint32_t kHeaderSize = 40;
  auto mask_row_size = [](int size) {
    return static_cast<std::uint32_t>((size + 31) / 32 * 4);  // rows of whole 32-bit words
  };
  auto image_size = [&](int size) {
    const auto n = static_cast<std::uint32_t>(size);
    return kHeaderSize + n * n * 4 + mask_row_size(size) * n;
  };

  std::vector<std::uint8_t> out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon, not a cursor
  put16(out, static_cast<std::uint32_t>(images.size()));
  auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const auto& image : images) {
    out.push_back(static_cast<std::uint8_t>(image.size));  // 0 would mean 256
    out.push_back(static_cast<std::uint8_t>(image.size));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, image_size(image.size));
    put32(out, offset);
    offset += image_size(image.size);
  }

  for (const auto& image : images) {
    const int n = image.size;
    const auto pixel = [&](int x, int y) {
      return &image.rgba[(static_cast<std::size_t>(y) * n + x) * 4];
    };
    // Each image is a bitmap without its file header, twice as high: colour rows, then mask
    // rows.
    put32(out, kHeaderSize);
    put32(out, static_cast<std::uint32_t>(n));
    put32(out, static_cast<std::uint32_t>(n * 2));
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);  // BI_RGB
    put32(out, image_size(n) - kHeaderSize);
    for (int i = 0; i < 4; ++i) put32(out, 0);  // resolution and palette counts

    // Bitmap rows run bottom to top, pixels as B, G, R, A.
    for (int y = n - 1; y >= 0; --y) {
      for (int x = 0; x < n; ++x) {
        const auto* p = pixel(x, y);
        out.insert(out.end(), {p[2], p[1], p[0], p[3]});
      }
    }
    // Mask bit 1 = transparent, most significant bit first.
    for (int y = n - 1; y >= 0; --y) {
      std::vector<std::uint8_t> row(mask_row_size(n), 0);
      for (int x = 0; x < n; ++x) {
        if (pixel(x, y)[3] == 0) row[x / 8] |= 0x80 >> (x % 8);
      }
      out.insert(out.end(), row.begin(), row.end());
    }
  }
  return out;
}

}  // namespace vantaglide::tray
