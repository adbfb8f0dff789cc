// The vector steps of the scaled conversion (rows::VsumFn and the others in convert_rows.h),
// included by convert_ssse3.cpp and convert_avx2.cpp only. The AVX2 file gets 256-bit loops
// where the data is contiguous (the row sums and the blend of two rows); the column steps read
// pixels from scattered places and stay 128-bit in both.
//
// The blends use the luma kernel's trick: pmaddubsw takes the weights (128 - f, f) as its
// unsigned operand and the pixels minus 128 as its signed one, so
// (a - 128)(128 - f) + (b - 128) f = a (128 - f) + b f - 16384 never saturates, and adding
// 16384 + 64 before the shift by 7 gives the scalar rounding.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "video/convert_rows.h"

namespace vantaglide::video::rows {
namespace {  // each including file compiles its own copy for its ISA

namespace scale {

inline __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

template <bool Divide>
std::size_t vsum_rows(const std::uint8_t* src, std::size_t stride, std::size_t rows,
                      std::uint16_t* acc, std::size_t bytes, std::uint16_t half,
                      std::uint16_t mul) {
  std::size_t x = 0;
#ifdef __AVX2__
  for (; x + 32 <= bytes; x += 32) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    const std::uint8_t* p = src + x;
    for (std::size_t r = 0; r < rows; ++r, p += stride) {
      lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(load128(p)));
      hi = _mm256_add_epi16(hi, _mm256_cvtepu8_epi16(load128(p + 16)));
    }
    if constexpr (Divide) {
      const __m256i h = _mm256_set1_epi16(static_cast<short>(half));
      const __m256i m = _mm256_set1_epi16(static_cast<short>(mul));
      lo = _mm256_mulhi_epu16(_mm256_add_epi16(lo, h), m);
      hi = _mm256_mulhi_epu16(_mm256_add_epi16(hi, h), m);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + x), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + x + 16), hi);
  }
#endif
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= bytes; x += 16) {
    __m128i lo = zero, hi = zero;
    const std::uint8_t* p = src + x;
    for (std::size_t r = 0; r < rows; ++r, p += stride) {
      const __m128i v = load128(p);
      lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
      hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
    }
    if constexpr (Divide) {
      const __m128i h = _mm_set1_epi16(static_cast<short>(half));
      const __m128i m = _mm_set1_epi16(static_cast<short>(mul));
      lo = _mm_mulhi_epu16(_mm_add_epi16(lo, h), m);
      hi = _mm_mulhi_epu16(_mm_add_epi16(hi, h), m);
    }
    store128(acc + x, lo);
    store128(acc + x + 8, hi);
  }
  return x;
}

inline std::size_t vsum(const std::uint8_t* src, std::size_t stride, std::size_t rows,
                        std::uint16_t* acc, std::size_t bytes, std::uint16_t half,
                        std::uint16_t mul) {
  return mul == 0 ? vsum_rows<false>(src, stride, rows, acc, bytes, half, mul)
                  : vsum_rows<true>(src, stride, rows, acc, bytes, half, mul);
}

// [a.lo, b.hi] of 64-bit halves.
inline __m128i low_high(__m128i a, __m128i b) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 2));
}

// The sums of two output pixels' kx source pixels, from 2 kx pixels of 16-bit sums at `a`.
template <std::size_t Kx>
inline __m128i box_pair(const std::uint16_t* a) {
  if constexpr (Kx == 1) {
    return load128(a);
  } else if constexpr (Kx == 2) {
    const __m128i p01 = load128(a), p23 = load128(a + 8);
    return _mm_add_epi16(_mm_unpacklo_epi64(p01, p23), _mm_unpackhi_epi64(p01, p23));
  } else if constexpr (Kx == 3) {
    const __m128i p01 = load128(a), p23 = load128(a + 8), p45 = load128(a + 16);
    return _mm_add_epi16(_mm_add_epi16(low_high(p01, p23), _mm_alignr_epi8(p45, p01, 8)),
                         low_high(p23, p45));
  } else {
    const __m128i s0 = _mm_add_epi16(load128(a), load128(a + 8));
    const __m128i s1 = _mm_add_epi16(load128(a + 16), load128(a + 24));
    return _mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
  }
}

template <std::size_t Kx>
std::size_t hbox_kx(const std::uint16_t* acc, std::uint8_t* out, std::size_t pixels,
                    std::uint16_t half, std::uint16_t mul) {
  if (mul == 0) {  // sums of one pixel each: already the values
    std::size_t p = 0;
    for (; p + 4 <= pixels; p += 4) {
      const std::uint16_t* a = acc + 4 * Kx * p;
      store128(out + 4 * p, _mm_packus_epi16(box_pair<Kx>(a), box_pair<Kx>(a + 8 * Kx)));
    }
    return p;
  }
  const __m128i h = _mm_set1_epi16(static_cast<short>(half));
  const __m128i m = _mm_set1_epi16(static_cast<short>(mul));
  auto mean = [&](__m128i sum) { return _mm_mulhi_epu16(_mm_add_epi16(sum, h), m); };
  std::size_t p = 0;
  for (; p + 4 <= pixels; p += 4) {
    const std::uint16_t* a = acc + 4 * Kx * p;
    store128(out + 4 * p, _mm_packus_epi16(mean(box_pair<Kx>(a)), mean(box_pair<Kx>(a + 8 * Kx))));
  }
  return p;
}

inline std::size_t hbox(const std::uint16_t* acc, std::uint8_t* out, std::size_t pixels,
                        std::size_t kx, std::uint16_t half, std::uint16_t mul) {
  switch (kx) {
    case 1:
      return hbox_kx<1>(acc, out, pixels, half, mul);
    case 2:
      return hbox_kx<2>(acc, out, pixels, half, mul);
    case 3:
      return hbox_kx<3>(acc, out, pixels, half, mul);
    case 4:
      return hbox_kx<4>(acc, out, pixels, half, mul);
    default:
      return 0;  // wider boxes are rare (tiny viewports): scalar
  }
}

inline void prefetch_below(const std::uint8_t* p, std::size_t ahead) {
  _mm_prefetch(reinterpret_cast<const char*>(p + ahead), _MM_HINT_T0);
}

// Blocks of 2 or 3 columns straight from the rows: a shuffle puts each block's pixel pairs side
// by side for pmaddubsw with ones, so the sums build up in 16-bit lanes row by row without
// widening every byte first. n = kx ky <= 16 keeps them below 16 * 255.
inline std::size_t box(const std::uint8_t* src, std::size_t stride, std::size_t ky,
                       std::uint8_t* out, std::size_t pixels, std::size_t kx, std::uint16_t half,
                       std::uint16_t mul) {
  // Two columns: B0 B1 G0 G1 R0 R1 A0 A1 per pair of pixels.
  const __m128i pairs2 = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  // Three columns from 16 bytes at the block: the first two pixels paired, the third alone.
  const __m128i pairs3 = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, -1, 9, -1, 10, -1, 11, -1);
  std::size_t p = 0;
  // The 3-column loop asks early for the rows two outputs further down; measured at 3840x2160
  // to 1280x720 this takes a sixth off, while the 2-column loop gains nothing from it.
  const std::size_t ahead = 2 * ky * stride;
#ifdef __AVX2__
  {
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i h = _mm256_set1_epi16(static_cast<short>(half));
    const __m256i m = _mm256_set1_epi16(static_cast<short>(mul));
    auto mean = [&](__m256i s) { return _mm256_mulhi_epu16(_mm256_add_epi16(s, h), m); };
    auto load2 = [](const std::uint8_t* lo, const std::uint8_t* hi) {
      return _mm256_inserti128_si256(_mm256_castsi128_si256(load128(lo)), load128(hi), 1);
    };
    if (kx == 2) {
      const __m256i shuffle = _mm256_broadcastsi128_si256(pairs2);
      for (; p + 8 <= pixels; p += 8) {
        __m256i s0 = _mm256_setzero_si256(), s1 = s0;
        const std::uint8_t* q = src + 8 * p;
        for (std::size_t r = 0; r < ky; ++r, q += stride) {
          const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
          const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
          s0 = _mm256_add_epi16(s0, _mm256_maddubs_epi16(_mm256_shuffle_epi8(a, shuffle), ones));
          s1 = _mm256_add_epi16(s1, _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, shuffle), ones));
        }
        // Lanes hold outputs 0 1 | 2 3 and 4 5 | 6 7; packing interleaves them by 64 bits.
        const __m256i packed = _mm256_packus_epi16(mean(s0), mean(s1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * p),
                            _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
      }
    } else if (kx == 3) {
      const __m256i shuffle = _mm256_broadcastsi128_si256(pairs3);
      const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
      // 16 bytes at each block read one pixel past it: the last block is left to the tail.
      for (; p + 5 <= pixels; p += 4) {
        __m256i s01 = _mm256_setzero_si256(), s23 = s01;
        const std::uint8_t* q = src + 12 * p;
        for (std::size_t r = 0; r < ky; ++r, q += stride) {
          prefetch_below(q, ahead);
          s01 = _mm256_add_epi16(
              s01, _mm256_maddubs_epi16(_mm256_shuffle_epi8(load2(q, q + 12), shuffle), ones));
          s23 = _mm256_add_epi16(
              s23, _mm256_maddubs_epi16(_mm256_shuffle_epi8(load2(q + 24, q + 36), shuffle), ones));
        }
        // Each lane: a block's pair sum, then its third pixel; adding the halves gives outputs
        // 0 2 | 1 3.
        const __m256i sums =
            _mm256_add_epi16(_mm256_unpacklo_epi64(s01, s23), _mm256_unpackhi_epi64(s01, s23));
        const __m256i packed = _mm256_packus_epi16(mean(sums), mean(sums));
        store128(out + 4 * p, _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(packed, order)));
      }
    }
  }
#endif
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i h = _mm_set1_epi16(static_cast<short>(half));
  const __m128i m = _mm_set1_epi16(static_cast<short>(mul));
  auto mean = [&](__m128i s) { return _mm_mulhi_epu16(_mm_add_epi16(s, h), m); };
  if (kx == 2) {
    for (; p + 4 <= pixels; p += 4) {
      __m128i s0 = _mm_setzero_si128(), s1 = s0;
      const std::uint8_t* q = src + 8 * p;
      for (std::size_t r = 0; r < ky; ++r, q += stride) {
        s0 = _mm_add_epi16(s0, _mm_maddubs_epi16(_mm_shuffle_epi8(load128(q), pairs2), ones));
        s1 = _mm_add_epi16(s1, _mm_maddubs_epi16(_mm_shuffle_epi8(load128(q + 16), pairs2), ones));
      }
      store128(out + 4 * p, _mm_packus_epi16(mean(s0), mean(s1)));
    }
  } else if (kx == 3) {
    for (; p + 5 <= pixels; p += 4) {
      __m128i s[4] = {};
      const std::uint8_t* q = src + 12 * p;
      for (std::size_t r = 0; r < ky; ++r, q += stride) {
        prefetch_below(q, ahead);
        for (int i = 0; i < 4; ++i) {
          s[i] = _mm_add_epi16(
              s[i], _mm_maddubs_epi16(_mm_shuffle_epi8(load128(q + 12 * i), pairs3), ones));
        }
      }
      const __m128i s01 =
          _mm_add_epi16(_mm_unpacklo_epi64(s[0], s[1]), _mm_unpackhi_epi64(s[0], s[1]));
      const __m128i s23 =
          _mm_add_epi16(_mm_unpacklo_epi64(s[2], s[3]), _mm_unpackhi_epi64(s[2], s[3]));
      store128(out + 4 * p, _mm_packus_epi16(mean(s01), mean(s23)));
    }
  }
  return p;
}

inline std::size_t vlerp(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                         std::size_t bytes, unsigned f) {
  const short weights = static_cast<short>((f << 8) | (128 - f));
  std::size_t x = 0;
#ifdef __AVX2__
  {
    const __m256i w = _mm256_set1_epi16(weights), centre = _mm256_set1_epi8(-128),
                  bias = _mm256_set1_epi16(16384 + 64);
    auto blend = [&](__m256i pa, __m256i pb) {
      return _mm256_srli_epi16(
          _mm256_add_epi16(_mm256_maddubs_epi16(w, _mm256_unpacklo_epi8(pa, pb)), bias), 7);
    };
    auto blend_hi = [&](__m256i pa, __m256i pb) {
      return _mm256_srli_epi16(
          _mm256_add_epi16(_mm256_maddubs_epi16(w, _mm256_unpackhi_epi8(pa, pb)), bias), 7);
    };
    for (; x + 32 <= bytes; x += 32) {
      const __m256i pa =
          _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x)), centre);
      const __m256i pb =
          _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x)), centre);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                          _mm256_packus_epi16(blend(pa, pb), blend_hi(pa, pb)));
    }
  }
#endif
  const __m128i w = _mm_set1_epi16(weights), centre = _mm_set1_epi8(-128),
                bias = _mm_set1_epi16(16384 + 64);
  for (; x + 16 <= bytes; x += 16) {
    const __m128i pa = _mm_xor_si128(load128(a + x), centre);
    const __m128i pb = _mm_xor_si128(load128(b + x), centre);
    const __m128i lo =
        _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(w, _mm_unpacklo_epi8(pa, pb)), bias), 7);
    const __m128i hi =
        _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(w, _mm_unpackhi_epi8(pa, pb)), bias), 7);
    store128(out + x, _mm_packus_epi16(lo, hi));
  }
  return x;
}

inline std::size_t hlerp(const std::uint8_t* row, const std::uint32_t* index,
                         const std::uint64_t* weights, std::uint8_t* out, std::size_t pixels) {
  // Each pixel's two neighbours B G R A B G R A to B B G G R R A A.
  const __m128i pairs = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m128i centre = _mm_set1_epi8(-128), bias = _mm_set1_epi16(16384 + 64);
  auto two = [&](std::size_t x) {
    const __m128i q0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * index[x]));
    const __m128i q1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * index[x + 1]));
    const __m128i px = _mm_xor_si128(_mm_shuffle_epi8(_mm_unpacklo_epi64(q0, q1), pairs), centre);
    return _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(load128(weights + x), px), bias), 7);
  };
  std::size_t x = 0;
  for (; x + 4 <= pixels; x += 4) store128(out + 4 * x, _mm_packus_epi16(two(x), two(x + 2)));
  return x;
}

}  // namespace scale

inline void add_scale_kernels(Kernels& k) {
  k.vsum = &scale::vsum;
  k.hbox = &scale::hbox;
  k.box = &scale::box;
  k.vlerp = &scale::vlerp;
  k.hlerp = &scale::hlerp;
}

}  // namespace
}  // namespace vantaglide::video::rows
