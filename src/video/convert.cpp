#include "video/convert.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

rows::Kernels kernels_for(ConvertPath path) {
  switch (path) {
#ifdef VANTAGLIDE_X86_SIMD
    case ConvertPath::Ssse3:
      return rows::ssse3_kernels();
    case ConvertPath::Avx2:
      return rows::avx2_kernels();
#endif
    default:
      return {&no_pair, &no_pair, &no_luma};
  }
}

const rows::Kernels& best_kernels() {
  static const rows::Kernels kernels = kernels_for(supported_convert_paths().back());
  return kernels;
}

// Checks the slices, then converts row pair by row pair: the kernel's vector part, then the
// scalar tail of each row.
void convert(const rows::Kernels& k, std::span<const std::uint8_t> bgra, std::size_t stride,
             std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> y, ChromaOut out) {
  const std::size_t w = width, h = height, cw = w / 2, ch = h / 2;
  std::size_t need = 0;
  require(stride / 4 >= w, "stride shorter than a row");
  require(fits(h - 1, stride, 4 * w, need) && bgra.size() >= need, "input slice too short");
  require(fits(w, h, 0, need) && y.size() >= need, "luma plane too short");

  const std::uint8_t* in = bgra.data();
  std::uint8_t* yp = y.data();
  for (std::size_t row = 0; row < ch; ++row) {
    const std::uint8_t* top = in + 2 * row * stride;
    const std::uint8_t* bottom = top + stride;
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
    const std::uint8_t* last = in + (h - 1) * stride;
    std::uint8_t* y_last = yp + (h - 1) * w;
    luma_tail(last, y_last, k.luma(last, y_last, w), w);
  }
}

void convert_i420(const rows::Kernels& k, std::span<const std::uint8_t> bgra, std::size_t stride,
                  std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> y,
                  std::span<std::uint8_t> u, std::span<std::uint8_t> v) {
  if (width == 0 || height == 0) return;
  const std::size_t chroma_size = std::size_t{width / 2} * (height / 2);
  require(u.size() >= chroma_size && v.size() >= chroma_size, "chroma plane too short");
  convert(k, bgra, stride, width, height, y, {u.data(), v.data(), false});
}

}  // namespace

void bgra_to_i420(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::span<std::uint8_t> y, std::span<std::uint8_t> u,
                  std::span<std::uint8_t> v) {
  convert_i420(best_kernels(), bgra, stride, width, height, y, u, v);
}

void bgra_to_i420(ConvertPath path, std::span<const std::uint8_t> bgra, std::size_t stride,
                  std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> y,
                  std::span<std::uint8_t> u, std::span<std::uint8_t> v) {
  bool supported = false;
  for (auto p : supported_convert_paths()) supported = supported || p == path;
  require(supported, "conversion path not supported by this processor");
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

// The chroma pairs go straight into `out` (same bytes as converting to I420 and interleaving,
// without the temporary planes and the extra pass).
void bgra_to_nv12(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::span<std::uint8_t> out) {
  const std::size_t luma_size = std::size_t{width} * height;
  const std::size_t chroma_pairs = std::size_t{width / 2} * (height / 2);
  require(out.size() == nv12_size(width, height), "NV12 buffer of the wrong size");
  // Only the pairs past the chroma samples (odd sizes) are not written by the conversion.
  std::fill(out.begin() + luma_size + 2 * chroma_pairs, out.end(), 0);
  if (width == 0 || height == 0) return;
  auto y = std::span(out).first(luma_size);
  convert(best_kernels(), bgra, stride, width, height, y, {out.data() + luma_size, nullptr, true});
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

}  // namespace vantaglide::video
