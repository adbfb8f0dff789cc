// The 128-bit colour-conversion kernel; this file alone is compiled with -mssse3.
#include <tmmintrin.h>

#include "video/convert_rows.h"
#include "video/convert_scale_simd.h"
#include "video/convert_simd.h"

namespace vantaglide::video::rows {
namespace {

struct Ssse3Ops {
  using Vec = __m128i;
  static constexpr std::size_t kBytes = 16;

  static Vec load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void store(std::uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

  static Vec repeat_bytes(int a, int b, int c, int d) {
    return _mm_set1_epi32((a & 0xff) | (b & 0xff) << 8 | (c & 0xff) << 16 | (d & 0xff) << 24);
  }
  static Vec repeat_word_quad(short a, short b, short c, short d) {
    return _mm_setr_epi16(a, b, c, d, a, b, c, d);
  }
  static Vec repeat_dwords(int d) { return _mm_set1_epi32(d); }
  static Vec shuffle_pattern(char b0, char b1, char b2, char b3, char b4, char b5, char b6, char b7,
                             char b8, char b9, char b10, char b11, char b12, char b13, char b14,
                             char b15) {
    return _mm_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
  }

  static Vec shuffle(Vec v, Vec pattern) { return _mm_shuffle_epi8(v, pattern); }
  static Vec maddubs(Vec u8, Vec s8) { return _mm_maddubs_epi16(u8, s8); }
  static Vec madd(Vec a, Vec b) { return _mm_madd_epi16(a, b); }
  static Vec repeat_words(short w) { return _mm_set1_epi16(w); }
  static Vec bit_xor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
  static Vec mulhrs(Vec a, Vec b) { return _mm_mulhrs_epi16(a, b); }
  static Vec hadd16(Vec a, Vec b) { return _mm_hadd_epi16(a, b); }
  static Vec add8(Vec a, Vec b) { return _mm_add_epi8(a, b); }
  static Vec packs16(Vec a, Vec b) { return _mm_packs_epi16(a, b); }
  static Vec add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
  static Vec add32(Vec a, Vec b) { return _mm_add_epi32(a, b); }
  static Vec srai32_10(Vec v) { return _mm_srai_epi32(v, 10); }
  static Vec packus16(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
  static Vec packs32(Vec a, Vec b) { return _mm_packs_epi32(a, b); }

  static Vec order_luma(Vec v) { return v; }  // 128-bit packs keep pixel order

  // U0 U1 V0 V1 from the two 32-bit parts of U and of V of two blocks.
  static Vec add_parts(Vec u, Vec v) { return _mm_hadd_epi32(u, v); }

  // `uv` holds U0 U1 V0 V1 U2 U3 V2 V3 ... U6 U7 V6 V7.
  static void store_i420(std::uint8_t* u, std::uint8_t* v, Vec uv) {
    Vec split =
        _mm_shuffle_epi8(uv, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), split);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_unpackhi_epi64(split, split));
  }
  static void store_nv12(std::uint8_t* uv_out, Vec uv) {
    store(uv_out, _mm_shuffle_epi8(
                      uv, _mm_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15)));
  }
};

using Kernel = SimdKernel<Ssse3Ops>;

}  // namespace

Kernels ssse3_kernels() {
  Kernels k = Kernel::kernels();
  add_scale_kernels(k);
  return k;
}

}  // namespace vantaglide::video::rows
