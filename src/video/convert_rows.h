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

struct Kernels {
  PairFn pair;
  PairFn pair_nv12;
  LumaFn luma;
};

Kernels ssse3_kernels();
Kernels avx2_kernels();

}  // namespace vantaglide::video::rows
