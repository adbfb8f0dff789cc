// Vector row kernels of the colour conversion (internal to convert.cpp). Each ISA lives in its
// own file compiled for that ISA; convert.cpp picks one at run time and finishes every row's
// tail with the scalar formulas.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantaglide::video::rows {

// Converts pixels [0, n) of two source rows: the luma of both and the chroma samples of their
// 2x2 blocks (n / 2 into `u` and `v`; the NV12 form writes n / 2 pairs U, V to `u` and ignores
// `v`). n is the largest multiple of the kernel's step that is not above `width`; returns n.
using PairFn = std::size_t (*)(const std::uint8_t* top, const std::uint8_t* bottom,
                               std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* u,
                               std::uint8_t* v, std::size_t width);
// The luma of pixels [0, n) of one row; returns n as above.
using LumaFn = std::size_t (*)(const std::uint8_t* row, std::uint8_t* y, std::size_t width);

// The steps of the scaled conversion (see ScaledConverter). Each handles what it can of its
// row with vectors and returns how much (bytes or pixels, as named); the caller does the rest
// with the scalar formulas.
// acc[i] = the mean of src[r * stride + i] over `rows` rows, for i < bytes: with s their sum,
// ((s + half) * mul) >> 16, or s itself when mul is 0 (one row).
using VsumFn = std::size_t (*)(const std::uint8_t* src, std::size_t stride, std::size_t rows,
                               std::uint16_t* acc, std::size_t bytes, std::uint16_t half,
                               std::uint16_t mul);
// out[4p + c] = the mean as above of acc[4(p kx + t) + c] over t < kx, for p < pixels.
using HboxFn = std::size_t (*)(const std::uint16_t* acc, std::uint8_t* out, std::size_t pixels,
                               std::size_t kx, std::uint16_t half, std::uint16_t mul);
// Whole blocks of kx x ky source pixels straight to their means, for blocks of n = kx ky <= 16
// pixels: out[4p + c] = ((s + half) * mul) >> 16 with s the sum of channel c over block p of
// the `ky` rows from `src`.
using BoxFn = std::size_t (*)(const std::uint8_t* src, std::size_t stride, std::size_t ky,
                              std::uint8_t* out, std::size_t pixels, std::size_t kx,
                              std::uint16_t half, std::uint16_t mul);
// out[i] = (a[i] (128 - f) + b[i] f + 64) >> 7, f in 0..128, for i < bytes.
using VlerpFn = std::size_t (*)(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                                std::size_t bytes, unsigned f);
// Pixel x of `out` from pixels index[x] and index[x] + 1 of `row`, weighted as in VlerpFn by the
// f in byte 1 of weights[x] (whose bytes repeat 128 - f, f four times).
using HlerpFn = std::size_t (*)(const std::uint8_t* row, const std::uint32_t* index,
                                const std::uint64_t* weights, std::uint8_t* out,
                                std::size_t pixels);

struct Kernels {
  PairFn pair;
  PairFn pair_nv12;
  LumaFn luma;
  VsumFn vsum;
  HboxFn hbox;
  BoxFn box;
  VlerpFn vlerp;
  HlerpFn hlerp;
};

Kernels ssse3_kernels();
Kernels avx2_kernels();

}  // namespace vantaglide::video::rows
