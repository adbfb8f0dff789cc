// The 256-bit colour-conversion kernel; this file alone is compiled with -mavx2.
#include <immintrin.h>

#include "video/convert_rows.h"
#include "video/convert_scale_simd.h"
#include "video/convert_simd.h"

namespace vantaglide::video::rows {
namespace {

struct Avx2Ops {
  using Vec = __m256i;
  static constexpr std::size_t kBytes = 32;

  static Vec load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void store(std::uint8_t* p, Vec v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }

  static Vec repeat_bytes(int a, int b, int c, int d) {
    return _mm256_set1_epi32((a & 0xff) | (b & 0xff) << 8 | (c & 0xff) << 16 | (d & 0xff) << 24);
  }
  static Vec repeat_word_quad(short a, short b, short c, short d) {
    return _mm256_setr_epi16(a, b, c, d, a, b, c, d, a, b, c, d, a, b, c, d);
  }
  static Vec repeat_dwords(int d) { return _mm256_set1_epi32(d); }
  static Vec shuffle_pattern(char b0, char b1, char b2, char b3, char b4, char b5, char b6, char b7,
                             char b8, char b9, char b10, char b11, char b12, char b13, char b14,
                             char b15) {
    return _mm256_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15,
                            b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
  }

  static Vec shuffle(Vec v, Vec pattern) { return _mm256_shuffle_epi8(v, pattern); }
  static Vec maddubs(Vec u8, Vec s8) { return _mm256_maddubs_epi16(u8, s8); }
  static Vec madd(Vec a, Vec b) { return _mm256_madd_epi16(a, b); }
  static Vec repeat_words(short w) { return _mm256_set1_epi16(w); }
  static Vec bit_xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  static Vec mulhrs(Vec a, Vec b) { return _mm256_mulhrs_epi16(a, b); }
  static Vec hadd16(Vec a, Vec b) { return _mm256_hadd_epi16(a, b); }
  static Vec add8(Vec a, Vec b) { return _mm256_add_epi8(a, b); }
  static Vec packs16(Vec a, Vec b) { return _mm256_packs_epi16(a, b); }
  static Vec add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
  static Vec add32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
  static Vec srai32_10(Vec v) { return _mm256_srai_epi32(v, 10); }
  static Vec packus16(Vec a, Vec b) { return _mm256_packus_epi16(a, b); }
  static Vec packs32(Vec a, Vec b) { return _mm256_packs_epi32(a, b); }

  // The 256-bit packs work per 128-bit lane, which leaves groups of four pixels in the order
  // 0 2 4 6 1 3 5 7.
  static Vec order_luma(Vec v) { return _mm256_permutevar8x32_epi32(v, lane_order()); }
  static Vec lane_order() { return _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7); }

  // U0 U1 V0 V1 per 128-bit lane from the two 32-bit parts of U and of V of its two blocks.
  static Vec add_parts(Vec u, Vec v) { return _mm256_hadd_epi32(u, v); }

  // `uv` holds, as pairs of samples, U01 V01 U45 V45 U89 V89 U1213 V1213 in its low lane and
  // U23 V23 U67 V67 ... in its high lane.
  static void store_nv12(std::uint8_t* uv_out, Vec uv) {
    Vec pairs = _mm256_shuffle_epi8(
        uv, shuffle_pattern(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15));
    store(uv_out, _mm256_permutevar8x32_epi32(pairs, lane_order()));
  }
  static void store_i420(std::uint8_t* u, std::uint8_t* v, Vec uv) {
    // U pairs to the low half of each lane, V pairs to the high half, then U to the low lane.
    Vec split = _mm256_shuffle_epi8(
        uv, shuffle_pattern(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15));
    split = _mm256_permute4x64_epi64(split, _MM_SHUFFLE(3, 1, 2, 0));
    split = _mm256_shuffle_epi8(
        split, shuffle_pattern(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(split));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(split, 1));
  }
};

using Kernel = SimdKernel<Avx2Ops>;

}  // namespace

Kernels avx2_kernels() {
  Kernels k = Kernel::kernels();
  add_scale_kernels(k);
  return k;
}

}  // namespace vantaglide::video::rows
