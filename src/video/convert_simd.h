// The vector colour-conversion kernel, written once over a small set of operations that
// convert_ssse3.cpp (128-bit) and convert_avx2.cpp (256-bit) supply. Only those two files
// include it; everything here is a template of their (file-local) operation sets, so each file
// gets its own copy compiled for its ISA.
//
// Luma: pmaddubsw takes its unsigned operand from the coefficients (16, 157, 47, 0) and its
// signed one from the pixel bytes minus 128 (an XOR with 0x80), giving 16B' + 157G' and 47R'
// without saturation; a pairwise add yields s' = 16B + 157G + 47R - 28160 in a signed 16-bit
// lane. pmulhrsw by 128 is (s' + 128) >> 8 with flooring, and since 28160 = 110 * 256,
// Y = that + 110 + 16, added after packing to bytes.
// Chroma: a shuffle puts each 2x2 block's horizontal neighbours side by side, pmaddubsw with
// ones sums them, the two rows are added (sB, sG, sR <= 1020 in 16-bit lanes), pmaddwd applies
// the coefficients into two 32-bit parts per block, the operation set adds the parts, and
// (x + 512 + (128 << 10)) >> 10 (arithmetic) is the rounding and offset of the scalar formula.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video/convert_rows.h"

namespace vantaglide::video::rows {

template <class Ops>
struct SimdKernel {
  using Vec = typename Ops::Vec;
  static constexpr std::size_t kReg = Ops::kBytes;
  static constexpr std::size_t kStep = Ops::kBytes;  // pixels per step: four registers

  struct Constants {
    Vec luma_coef = Ops::repeat_bytes(16, 157, 47, 0);
    Vec centre = Ops::repeat_bytes(0x80, 0x80, 0x80, 0x80);
    Vec round_shift_8 = Ops::repeat_words(128);  // pmulhrsw factor: x * 2^7 / 2^15
    Vec luma_offset = Ops::repeat_bytes(126, 126, 126, 126);
    Vec ones = Ops::repeat_bytes(1, 1, 1, 1);
    // Per 4 pixels: B0 B1 G0 G1 R0 R1 - - B2 B3 G2 G3 R2 R3 - - (alpha dropped).
    Vec pairs = Ops::shuffle_pattern(0, 4, 1, 5, 2, 6, -1, -1, 8, 12, 9, 13, 10, 14, -1, -1);
    Vec u_coef = Ops::repeat_word_quad(112, -87, -26, 0);
    Vec v_coef = Ops::repeat_word_quad(-10, -102, 112, 0);
    Vec chroma_bias = Ops::repeat_dwords(512 + (128 << 10));
  };

  // Y of the kStep pixels in four registers, in pixel order.
  static Vec luma(const Constants& c, Vec p0, Vec p1, Vec p2, Vec p3) {
    auto weigh = [&c](Vec p) { return Ops::maddubs(c.luma_coef, Ops::bit_xor(p, c.centre)); };
    Vec y01 = Ops::mulhrs(Ops::hadd16(weigh(p0), weigh(p1)), c.round_shift_8);
    Vec y23 = Ops::mulhrs(Ops::hadd16(weigh(p2), weigh(p3)), c.round_shift_8);
    return Ops::order_luma(Ops::add8(Ops::packs16(y01, y23), c.luma_offset));
  }

  // U and V of the 2x2 blocks of one register in each row, as 32-bit lanes.
  static Vec chroma(const Constants& c, Vec top, Vec bottom) {
    Vec sums = Ops::add16(Ops::maddubs(Ops::shuffle(top, c.pairs), c.ones),
                          Ops::maddubs(Ops::shuffle(bottom, c.pairs), c.ones));
    Vec uv = Ops::add_parts(Ops::madd(sums, c.u_coef), Ops::madd(sums, c.v_coef));
    return Ops::srai32_10(Ops::add32(uv, c.chroma_bias));
  }

  // `Nv12` writes the chroma interleaved (U V U V ...) to `u` and leaves `v` alone.
  template <bool Nv12>
  static std::size_t pair(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top,
                          std::uint8_t* y_bottom, std::uint8_t* u, std::uint8_t* v,
                          std::size_t width) {
    const Constants c;
    std::size_t x = 0;
    for (; x + kStep <= width; x += kStep) {
      const std::uint8_t* t = top + 4 * x;
      const std::uint8_t* b = bottom + 4 * x;
      Vec t0 = Ops::load(t), t1 = Ops::load(t + kReg), t2 = Ops::load(t + 2 * kReg),
          t3 = Ops::load(t + 3 * kReg);
      Vec b0 = Ops::load(b), b1 = Ops::load(b + kReg), b2 = Ops::load(b + 2 * kReg),
          b3 = Ops::load(b + 3 * kReg);
      Ops::store(y_top + x, luma(c, t0, t1, t2, t3));
      Ops::store(y_bottom + x, luma(c, b0, b1, b2, b3));
      Vec uv01 = Ops::packs32(chroma(c, t0, b0), chroma(c, t1, b1));
      Vec uv23 = Ops::packs32(chroma(c, t2, b2), chroma(c, t3, b3));
      if constexpr (Nv12) {
        Ops::store_nv12(u + x, Ops::packus16(uv01, uv23));
      } else {
        Ops::store_i420(u + x / 2, v + x / 2, Ops::packus16(uv01, uv23));
      }
    }
    return x;
  }

  static std::size_t luma_row(const std::uint8_t* row, std::uint8_t* y, std::size_t width) {
    const Constants c;
    std::size_t x = 0;
    for (; x + kStep <= width; x += kStep) {
      const std::uint8_t* p = row + 4 * x;
      Ops::store(y + x, luma(c, Ops::load(p), Ops::load(p + kReg), Ops::load(p + 2 * kReg),
                             Ops::load(p + 3 * kReg)));
    }
    return x;
  }

  static Kernels kernels() { return {&pair<false>, &pair<true>, &luma_row, {}, {}, {}, {}, {}}; }
};

}  // namespace vantaglide::video::rows
