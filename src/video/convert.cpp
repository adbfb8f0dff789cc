#include "video/convert.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "video/convert_rows.h"

namespace vantaglide::video {
namespace {

// A short slice is a bug in the caller; stop before touching memory that is not ours.
void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "colour conversion: %s\n", what);
  std::abort();
}

// a * b + c without wrapping, or nothing.
bool fits(std::size_t a, std::size_t b, std::size_t c, std::size_t& out) {
  return !__builtin_mul_overflow(a, b, &out) && !__builtin_add_overflow(out, c, &out);
}

inline std::uint8_t luma(const std::uint8_t* p) {
  int b = p[0], g = p[1], r = p[2];
  return static_cast<std::uint8_t>(((16 * b + 157 * g + 47 * r + 128) >> 8) + 16);
}

inline void chroma(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* u,
                   std::uint8_t* v) {
  int sb = top[0] + top[4] + bottom[0] + bottom[4];
  int sg = top[1] + top[5] + bottom[1] + bottom[5];
  int sr = top[2] + top[6] + bottom[2] + bottom[6];
  *u = static_cast<std::uint8_t>(((112 * sb - 87 * sg - 26 * sr + 512) >> 10) + 128);
  *v = static_cast<std::uint8_t>(((112 * sr - 102 * sg - 10 * sb + 512) >> 10) + 128);
}

// Scalar rows from pixel `from` on; the vector kernels hand over their tails here.
void luma_tail(const std::uint8_t* row, std::uint8_t* y, std::size_t from, std::size_t width) {
  for (std::size_t x = from; x < width; ++x) y[x] = luma(row + 4 * x);
}

// Where the chroma goes: two planes, or one plane of U V pairs (NV12, `v` unused).
struct ChromaOut {
  std::uint8_t* u;
  std::uint8_t* v;
  bool interleaved;
};

std::size_t no_pair(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint8_t*,
                    std::uint8_t*, std::uint8_t*, std::size_t) {
  return 0;
}
std::size_t no_luma(const std::uint8_t*, std::uint8_t*, std::size_t) { return 0; }
std::size_t no_vsum(const std::uint8_t*, std::size_t, std::size_t, std::uint16_t*, std::size_t,
                    std::uint16_t, std::uint16_t) {
  return 0;
}
std::size_t no_hbox(const std::uint16_t*, std::uint8_t*, std::size_t, std::size_t, std::uint16_t,
                    std::uint16_t) {
  return 0;
}
std::size_t no_box(const std::uint8_t*, std::size_t, std::size_t, std::uint8_t*, std::size_t,
                   std::size_t, std::uint16_t, std::uint16_t) {
  return 0;
}
std::size_t no_vlerp(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t,
                     unsigned) {
  return 0;
}
std::size_t no_hlerp(const std::uint8_t*, const std::uint32_t*, const std::uint64_t*, std::uint8_t*,
                     std::size_t) {
  return 0;
}

rows::Kernels kernels_for(ConvertPath path) {
  switch (path) {
#ifdef VANTAGLIDE_X86_SIMD
    case ConvertPath::Ssse3:
      return rows::ssse3_kernels();
    case ConvertPath::Avx2:
      return rows::avx2_kernels();
#endif
    default:
      return {&no_pair, &no_pair, &no_luma, &no_vsum, &no_hbox, &no_box, &no_vlerp, &no_hlerp};
  }
}

const rows::Kernels& best_kernels() {
  static const rows::Kernels kernels = kernels_for(supported_convert_paths().back());
  return kernels;
}

// Converts row pair by row pair: the kernel's vector part, then the scalar tail of each row.
// `rows(i)` gives source row i (of at least 4 * width bytes), asked for in order.
template <class Rows>
void convert_rows(const rows::Kernels& k, Rows&& rows, std::size_t w, std::size_t h,
                  std::uint8_t* yp, ChromaOut out) {
  const std::size_t cw = w / 2, ch = h / 2;
  for (std::size_t row = 0; row < ch; ++row) {
    const std::uint8_t* top = rows(2 * row);
    const std::uint8_t* bottom = rows(2 * row + 1);
    std::uint8_t* y_top = yp + 2 * row * w;
    std::uint8_t* y_bottom = y_top + w;
    std::size_t done = 0;
    if (cw > 0) {
      if (out.interleaved) {
        std::uint8_t* uv = out.u + 2 * row * cw;
        done = k.pair_nv12(top, bottom, y_top, y_bottom, uv, nullptr, w);
        for (std::size_t cx = done / 2; cx < cw; ++cx) {
          chroma(top + 8 * cx, bottom + 8 * cx, uv + 2 * cx, uv + 2 * cx + 1);
        }
      } else {
        std::uint8_t* u = out.u + row * cw;
        std::uint8_t* v = out.v + row * cw;
        done = k.pair(top, bottom, y_top, y_bottom, u, v, w);
        for (std::size_t cx = done / 2; cx < cw; ++cx) {
          chroma(top + 8 * cx, bottom + 8 * cx, u + cx, v + cx);
        }
      }
    }
    luma_tail(top, y_top, done, w);
    luma_tail(bottom, y_bottom, done, w);
  }
  if (h % 2 == 1) {
    const std::uint8_t* last = rows(h - 1);
    std::uint8_t* y_last = yp + (h - 1) * w;
    luma_tail(last, y_last, k.luma(last, y_last, w), w);
  }
}

// The input slice holds `height` rows of `width` pixels `stride` bytes apart.
void check_input(std::span<const std::uint8_t> bgra, std::size_t stride, std::size_t w,
                 std::size_t h) {
  std::size_t need = 0;
  require(stride / 4 >= w, "stride shorter than a row");
  require(fits(h - 1, stride, 4 * w, need) && bgra.size() >= need, "input slice too short");
}

// Checks the slices, then converts.
void convert(const rows::Kernels& k, std::span<const std::uint8_t> bgra, std::size_t stride,
             std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> y, ChromaOut out) {
  const std::size_t w = width, h = height;
  std::size_t need = 0;
  check_input(bgra, stride, w, h);
  require(fits(w, h, 0, need) && y.size() >= need, "luma plane too short");
  const std::uint8_t* in = bgra.data();
  convert_rows(
      k, [&](std::size_t i) { return in + i * stride; }, w, h, y.data(), out);
}

// Where the luma plane ends in an NV12 buffer of `width` x `height`; also zeroes the pairs past
// the chroma samples (odd sizes), which the conversion does not write.
std::size_t prepare_nv12(std::span<std::uint8_t> out, std::uint32_t width, std::uint32_t height) {
  const std::size_t luma_size = std::size_t{width} * height;
  const std::size_t chroma_pairs = std::size_t{width / 2} * (height / 2);
  require(out.size() == nv12_size(width, height), "NV12 buffer of the wrong size");
  std::fill(out.begin() + luma_size + 2 * chroma_pairs, out.end(), 0);
  return luma_size;
}

// The chroma pairs go straight into `out` (same bytes as converting to I420 and interleaving,
// without the temporary planes and the extra pass).
void convert_nv12(const rows::Kernels& k, std::span<const std::uint8_t> bgra, std::size_t stride,
                  std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> out) {
  const std::size_t luma_size = prepare_nv12(out, width, height);
  if (width == 0 || height == 0) return;
  auto y = std::span(out).first(luma_size);
  convert(k, bgra, stride, width, height, y, {out.data() + luma_size, nullptr, true});
}

void require_supported(ConvertPath path) {
  bool supported = false;
  for (auto p : supported_convert_paths()) supported = supported || p == path;
  require(supported, "conversion path not supported by this processor");
}

void convert_i420(const rows::Kernels& k, std::span<const std::uint8_t> bgra, std::size_t stride,
                  std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> y,
                  std::span<std::uint8_t> u, std::span<std::uint8_t> v) {
  if (width == 0 || height == 0) return;
  const std::size_t chroma_size = std::size_t{width / 2} * (height / 2);
  require(u.size() >= chroma_size && v.size() >= chroma_size, "chroma plane too short");
  convert(k, bgra, stride, width, height, y, {u.data(), v.data(), false});
}

// One tap pair of the bilinear step: output position x of d on an axis of r > d averaged
// pixels, centres aligned: (x + 1/2) r / d - 1/2 in 16.16 fixed point, as pixel i and weight
// f / 128 of pixel i + 1. Past the last pixel it takes the last one whole (i + 1 = r - 1,
// f = 128), so pixel i + 1 always exists.
struct Tap {
  std::size_t i;
  unsigned f;
};
Tap tap(std::size_t x, std::size_t r, std::size_t d) {
  const std::uint64_t step = (std::uint64_t{r} << 16) / d;
  const std::uint64_t centre = x * step + step / 2;
  const std::uint64_t pos = centre > 32768 ? centre - 32768 : 0;
  Tap t{static_cast<std::size_t>(pos >> 16), static_cast<unsigned>(pos >> 9) & 127};
  if (t.i + 1 >= r) t = {r - 2, 128};
  return t;
}

// Division by k <= 16 with rounding: ((s + k/2) * ceil(65536/k)) >> 16 is exactly
// round(s / k) for every sum s of k bytes, in 16-bit lanes. k = 1 divides nothing (mul 0).
std::pair<std::uint16_t, std::uint16_t> divisor(std::size_t k) {
  if (k == 1) return {0, 0};
  return {static_cast<std::uint16_t>(k / 2), static_cast<std::uint16_t>((65536 + k - 1) / k)};
}
inline unsigned mean(unsigned sum, std::uint16_t half, std::uint16_t mul) {
  return mul == 0 ? sum : ((sum + half) * mul) >> 16;
}

inline std::uint8_t lerp(unsigned a, unsigned b, unsigned f) {
  return static_cast<std::uint8_t>((a * (128 - f) + b * f + 64) >> 7);
}

}  // namespace

// The scaled rows, one at a time and in order, each from the rows it needs: box-averaged rows
// (two kept, for the bilinear step between them), then the row blend, then the column blend.
struct ScaledConverter::Scaler {
  static constexpr std::size_t kMaxBox = 16;  // the widest exact division in 16 bits
  static constexpr std::size_t kMaxWhole = 16;
  static constexpr std::size_t kNone = ~std::size_t{0};

  rows::Kernels k;
  PictureSize source, target;
  std::size_t dw = 0, dh = 0, kx = 1, ky = 1, rw = 0, rh = 0;
  bool box = false;
  bool whole = false;
  std::uint16_t half = 0, mul = 0;                             // the division by kx ky
  std::uint16_t half_x = 0, mul_x = 0, half_y = 0, mul_y = 0;  // by kx and ky
  std::vector<std::uint32_t> column;  // per output column: the left pixel of its pair
  std::vector<std::uint64_t> weight;  // and its weights, bytes 128 - f, f four times
  std::vector<std::uint16_t> sums;    // one row of column sums of a block row
  std::vector<std::uint8_t> averaged[2], blended, out[2];
  std::size_t averaged_row[2] = {kNone, kNone};
  const std::uint8_t* src = nullptr;
  std::size_t stride = 0;

  explicit Scaler(const rows::Kernels& kernels) : k(kernels) {}

  void plan(PictureSize from, PictureSize to) {
    if (from == source && to == target) return;
    source = from;
    target = to;
    dw = to.width;
    dh = to.height;
    kx = std::clamp<std::size_t>(from.width / dw, 1, kMaxBox);
    ky = std::clamp<std::size_t>(from.height / dh, 1, kMaxBox);
    rw = from.width / kx;
    rh = from.height / ky;
    box = kx * ky > 1;
    // Small blocks are averaged in one division, larger ones by rows, then by columns.
    whole = kx * ky <= kMaxWhole;
    std::tie(half, mul) = divisor(kx * ky);
    std::tie(half_x, mul_x) = divisor(kx);
    std::tie(half_y, mul_y) = divisor(ky);
    column.clear();
    weight.clear();
    if (rw != dw) {
      for (std::size_t x = 0; x < dw; ++x) {
        const Tap t = tap(x, rw, dw);
        column.push_back(static_cast<std::uint32_t>(t.i));
        weight.push_back(0x0001000100010001ull * ((t.f << 8) | (128 - t.f)));
      }
    }
    sums.resize(box ? rw * kx * 4 : 0);
    for (auto& row : averaged) row.resize(rw * 4);
    blended.resize(rw * 4);
    for (auto& row : out) row.resize(dw * 4);
  }

  void start(const std::uint8_t* bgra, std::size_t row_stride) {
    src = bgra;
    stride = row_stride;
    averaged_row[0] = averaged_row[1] = kNone;
  }

  // Averaged row i into `to`, or the source row itself when there is no box.
  const std::uint8_t* average(std::size_t i, std::uint8_t* to) {
    const std::uint8_t* first = src + i * ky * stride;
    if (!box) return first;
    if (whole) {
      // Straight from the rows where the kernel can; its sums otherwise.
      const std::size_t done = k.box(first, stride, ky, to, rw, kx, half, mul);
      if (done == rw) return to;
      const std::size_t from = done * kx * 4, bytes = rw * kx * 4 - from;
      std::uint16_t* acc = sums.data();
      for (std::size_t b = k.vsum(first + from, stride, ky, acc, bytes, 0, 0); b < bytes; ++b) {
        unsigned sum = 0;
        for (std::size_t r = 0; r < ky; ++r) sum += first[from + r * stride + b];
        acc[b] = static_cast<std::uint16_t>(sum);
      }
      std::uint8_t* rest = to + 4 * done;
      for (std::size_t p = k.hbox(acc, rest, rw - done, kx, half, mul); p < rw - done; ++p) {
        for (std::size_t c = 0; c < 4; ++c) {
          unsigned sum = 0;
          for (std::size_t t = 0; t < kx; ++t) sum += acc[4 * (p * kx + t) + c];
          rest[4 * p + c] = static_cast<std::uint8_t>(mean(sum, half, mul));
        }
      }
      return to;
    }
    const std::size_t bytes = rw * kx * 4;
    std::uint16_t* acc = sums.data();
    for (std::size_t b = k.vsum(first, stride, ky, acc, bytes, half_y, mul_y); b < bytes; ++b) {
      unsigned sum = 0;
      for (std::size_t r = 0; r < ky; ++r) sum += first[r * stride + b];
      acc[b] = static_cast<std::uint16_t>(mean(sum, half_y, mul_y));
    }
    for (std::size_t p = k.hbox(acc, to, rw, kx, half_x, mul_x); p < rw; ++p) {
      for (std::size_t c = 0; c < 4; ++c) {
        unsigned sum = 0;
        for (std::size_t t = 0; t < kx; ++t) sum += acc[4 * (p * kx + t) + c];
        to[4 * p + c] = static_cast<std::uint8_t>(mean(sum, half_x, mul_x));
      }
    }
    return to;
  }

  const std::uint8_t* kept_average(std::size_t i) {
    const std::size_t slot = i & 1;
    if (!box || averaged_row[slot] != i) {
      averaged_row[slot] = i;
      return average(i, averaged[slot].data());
    }
    return averaged[slot].data();
  }

  // Output row j; valid until row j + 2 is asked for.
  const std::uint8_t* row(std::size_t j) {
    std::uint8_t* dst = out[j & 1].data();
    const bool columns = rw != dw;
    std::uint8_t* stage = columns ? blended.data() : dst;
    Tap t{j, 0};
    if (rh != dh) t = tap(j, rh, dh);
    const std::uint8_t* rowv;
    if (t.f == 0 || t.f == 128) {
      rowv = average(t.f == 0 ? t.i : t.i + 1, stage);
    } else {
      const std::uint8_t* a = kept_average(t.i);
      const std::uint8_t* b = kept_average(t.i + 1);
      const std::size_t bytes = rw * 4;
      for (std::size_t x = k.vlerp(a, b, stage, bytes, t.f); x < bytes; ++x) {
        stage[x] = lerp(a[x], b[x], t.f);
      }
      rowv = stage;
    }
    if (!columns) return rowv;
    for (std::size_t x = k.hlerp(rowv, column.data(), weight.data(), dst, dw); x < dw; ++x) {
      const std::uint8_t* p = rowv + 4 * column[x];
      const unsigned f = (weight[x] >> 8) & 0xff;
      for (std::size_t c = 0; c < 4; ++c) dst[4 * x + c] = lerp(p[c], p[c + 4], f);
    }
    return dst;
  }
};

ScaledConverter::ScaledConverter() : ScaledConverter(supported_convert_paths().back()) {}

ScaledConverter::ScaledConverter(ConvertPath path) {
  require_supported(path);
  scaler_ = std::make_unique<Scaler>(kernels_for(path));
}

ScaledConverter::~ScaledConverter() = default;

void ScaledConverter::to_i420(std::span<const std::uint8_t> bgra, std::size_t stride,
                              PictureSize source, PictureSize target, std::span<std::uint8_t> y,
                              std::span<std::uint8_t> u, std::span<std::uint8_t> v) {
  require(target.width <= source.width && target.height <= source.height,
          "target larger than the source");
  if (target == source) {
    convert_i420(scaler_->k, bgra, stride, source.width, source.height, y, u, v);
    return;
  }
  if (target.width == 0 || target.height == 0) return;
  const std::size_t w = target.width, h = target.height, chroma_size = (w / 2) * (h / 2);
  check_input(bgra, stride, source.width, source.height);
  require(y.size() >= w * h, "luma plane too short");
  require(u.size() >= chroma_size && v.size() >= chroma_size, "chroma plane too short");
  scaler_->plan(source, target);
  scaler_->start(bgra.data(), stride);
  convert_rows(scaler_->k, [this](std::size_t i) { return scaler_->row(i); }, w, h, y.data(),
               {u.data(), v.data(), false});
}

void ScaledConverter::to_nv12(std::span<const std::uint8_t> bgra, std::size_t stride,
                              PictureSize source, PictureSize target, std::span<std::uint8_t> out) {
  require(target.width <= source.width && target.height <= source.height,
          "target larger than the source");
  if (target == source) {
    convert_nv12(scaler_->k, bgra, stride, source.width, source.height, out);
    return;
  }
  const std::size_t luma_size = prepare_nv12(out, target.width, target.height);
  if (target.width == 0 || target.height == 0) return;
  check_input(bgra, stride, source.width, source.height);
  scaler_->plan(source, target);
  scaler_->start(bgra.data(), stride);
  convert_rows(scaler_->k, [this](std::size_t i) { return scaler_->row(i); }, target.width,
               target.height, out.data(), {out.data() + luma_size, nullptr, true});
}

void bgra_to_i420(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::span<std::uint8_t> y, std::span<std::uint8_t> u,
                  std::span<std::uint8_t> v) {
  convert_i420(best_kernels(), bgra, stride, width, height, y, u, v);
}

void bgra_to_i420(ConvertPath path, std::span<const std::uint8_t> bgra, std::size_t stride,
                  std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> y,
                  std::span<std::uint8_t> u, std::span<std::uint8_t> v) {
  require_supported(path);
  convert_i420(kernels_for(path), bgra, stride, width, height, y, u, v);
}

std::size_t nv12_size(std::uint32_t width, std::uint32_t height) {
  const std::size_t luma_size = std::size_t{width} * height;
  return luma_size + 2 * (luma_size / 4);
}

void bgra_to_nv12(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::vector<std::uint8_t>& out) {
  // Every byte is written, so old contents need no clearing (that would be one more pass over
  // the buffer per frame).
  out.resize(nv12_size(width, height));
  bgra_to_nv12(bgra, stride, width, height, std::span(out));
}

void bgra_to_nv12(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::span<std::uint8_t> out) {
  convert_nv12(best_kernels(), bgra, stride, width, height, out);
}

const char* convert_path_name(ConvertPath path) {
  switch (path) {
    case ConvertPath::Scalar:
      return "scalar";
    case ConvertPath::Ssse3:
      return "ssse3";
    case ConvertPath::Avx2:
      return "avx2";
  }
  return "unknown";
}

std::vector<ConvertPath> supported_convert_paths() {
  std::vector<ConvertPath> paths{ConvertPath::Scalar};
#ifdef VANTAGLIDE_X86_SIMD
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) paths.push_back(ConvertPath::Ssse3);
  if (__builtin_cpu_supports("avx2")) paths.push_back(ConvertPath::Avx2);
#endif
  return paths;
}

void rotate_bgra(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width,
                 std::uint32_t height, QuarterTurns turns, std::vector<std::uint8_t>& out) {
  const std::size_t w = width, h = height;
  out.clear();
  if (w == 0 || h == 0) return;
  check_input(bgra, stride, w, h);
  out.resize(w * h * 4);
  const auto pixel = [&](std::size_t x, std::size_t y) { return bgra.data() + y * stride + x * 4; };
  if (turns == QuarterTurns::None || turns == QuarterTurns::Two) {
    for (std::size_t y = 0; y < h; ++y) {
      if (turns == QuarterTurns::None) {
        std::memcpy(out.data() + y * w * 4, pixel(0, y), w * 4);
        continue;
      }
      std::uint8_t* to = out.data() + (h - 1 - y) * w * 4;
      for (std::size_t x = 0; x < w; ++x) std::memcpy(to + (w - 1 - x) * 4, pixel(x, y), 4);
    }
    return;
  }
  // A quarter turn reads rows and writes columns: in tiles, so that the tile's output rows stay
  // in the cache while its source rows are read (several times faster than whole rows at 4K).
  constexpr std::size_t kTile = 32;
  const bool one = turns == QuarterTurns::One;
  for (std::size_t ty = 0; ty < h; ty += kTile) {
    const std::size_t y_end = std::min(h, ty + kTile);
    for (std::size_t tx = 0; tx < w; tx += kTile) {
      const std::size_t x_end = std::min(w, tx + kTile);
      for (std::size_t y = ty; y < y_end; ++y) {
        const std::uint8_t* in = pixel(tx, y);
        for (std::size_t x = tx; x < x_end; ++x, in += 4) {
          // One: (x, y) goes to (h - 1 - y, x); Three: to (y, w - 1 - x), in rows of h pixels.
          const std::size_t to = one ? x * h + (h - 1 - y) : (w - 1 - x) * h + y;
          std::memcpy(out.data() + to * 4, in, 4);
        }
      }
    }
  }
}

}  // namespace vantaglide::video
