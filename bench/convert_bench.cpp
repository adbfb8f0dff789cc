// Colour conversion speed beside libyuv's ARGBToI420 on the same input (libyuv's "ARGB" is the
// same BGRA byte order; it uses other coefficients, the work is the same), and the scaled
// conversion beside libyuv's ARGBScale followed by its conversion.
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/rotate_argb.h>
#include <libyuv/scale_argb.h>

#include <cstdint>
#include <random>
#include <vector>

#include "video/convert.h"

namespace vantaglide::video {
namespace {

struct Image {
  std::uint32_t width, height;
  std::vector<std::uint8_t> bgra, y, u, v;
  Image(std::uint32_t w, std::uint32_t h)
      : width(w),
        height(h),
        bgra(std::size_t{w} * h * 4),
        y(std::size_t{w} * h),
        u(std::size_t{w / 2} * (h / 2)),
        v(u.size()) {
    std::mt19937 random(1);
    for (auto& b : bgra) b = static_cast<std::uint8_t>(random());
  }
};

void set_rate(benchmark::State& state, const Image& img) {
  state.SetItemsProcessed(state.iterations());  // frames
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(img.bgra.size()));
}

void BM_bgra_to_i420(benchmark::State& state) {
  Image img(state.range(0), state.range(1));
  for (auto _ : state) {
    bgra_to_i420(img.bgra, 4 * img.width, img.width, img.height, img.y, img.u, img.v);
    benchmark::DoNotOptimize(img.y.data());
  }
  set_rate(state, img);
}

void BM_bgra_to_i420_path(benchmark::State& state) {
  Image img(state.range(0), state.range(1));
  auto path = static_cast<ConvertPath>(state.range(2));
  state.SetLabel(convert_path_name(path));
  for (auto _ : state) {
    bgra_to_i420(path, img.bgra, 4 * img.width, img.width, img.height, img.y, img.u, img.v);
    benchmark::DoNotOptimize(img.y.data());
  }
  set_rate(state, img);
}

void BM_libyuv_ARGBToI420(benchmark::State& state) {
  Image img(state.range(0), state.range(1));
  const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
  for (auto _ : state) {
    libyuv::ARGBToI420(img.bgra.data(), 4 * w, img.y.data(), w, img.u.data(), w / 2, img.v.data(),
                       w / 2, w, h);
    benchmark::DoNotOptimize(img.y.data());
  }
  set_rate(state, img);
}

void BM_bgra_to_nv12(benchmark::State& state) {
  Image img(state.range(0), state.range(1));
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    bgra_to_nv12(img.bgra, 4 * img.width, img.width, img.height, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_rate(state, img);
}

void BM_libyuv_ARGBToNV12(benchmark::State& state) {
  Image img(state.range(0), state.range(1));
  const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
  std::vector<std::uint8_t> uv(std::size_t{img.width} * img.height / 2);
  for (auto _ : state) {
    libyuv::ARGBToNV12(img.bgra.data(), 4 * w, img.y.data(), w, uv.data(), w, w, h);
    benchmark::DoNotOptimize(uv.data());
  }
  set_rate(state, img);
}

// Ours, scaling inside the conversion. Arguments: source width, height, destination width,
// height, path.
void BM_scaled_to_i420(benchmark::State& state) {
  Image src(state.range(0), state.range(1));
  Image dst(state.range(2), state.range(3));
  auto path = static_cast<ConvertPath>(state.range(4));
  state.SetLabel(convert_path_name(path));
  ScaledConverter converter(path);
  const PictureSize from{src.width, src.height}, to{dst.width, dst.height};
  for (auto _ : state) {
    converter.to_i420(src.bgra, 4 * src.width, from, to, dst.y, dst.u, dst.v);
    benchmark::DoNotOptimize(dst.y.data());
  }
  set_rate(state, src);
}

void BM_scaled_to_nv12(benchmark::State& state) {
  Image src(state.range(0), state.range(1));
  auto path = static_cast<ConvertPath>(state.range(4));
  state.SetLabel(convert_path_name(path));
  ScaledConverter converter(path);
  const PictureSize from{src.width, src.height};
  const PictureSize to{static_cast<std::uint32_t>(state.range(2)),
                       static_cast<std::uint32_t>(state.range(3))};
  std::vector<std::uint8_t> out(nv12_size(to.width, to.height));
  for (auto _ : state) {
    converter.to_nv12(src.bgra, 4 * src.width, from, to, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_rate(state, src);
}

// The floor for any filter that looks at every source pixel: reading the picture once, 64
// bytes at a time.
void BM_read_every_source_byte(benchmark::State& state) {
  Image src(state.range(0), state.range(1));
  for (auto _ : state) {
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    for (std::size_t i = 0; i + 64 <= src.bgra.size(); i += 64) {
      const auto* p = reinterpret_cast<const __m128i*>(src.bgra.data() + i);
      a = _mm_add_epi8(a, _mm_loadu_si128(p));
      b = _mm_add_epi8(b, _mm_loadu_si128(p + 1));
      c = _mm_add_epi8(c, _mm_loadu_si128(p + 2));
      d = _mm_add_epi8(d, _mm_loadu_si128(p + 3));
    }
    benchmark::DoNotOptimize(_mm_add_epi8(_mm_add_epi8(a, b), _mm_add_epi8(c, d)));
  }
  set_rate(state, src);
}

// libyuv's way to a smaller picture: ARGBScale into a whole intermediate image, then the
// conversion. Arguments: source width, height, destination width, height, filter mode.
void BM_libyuv_ARGBScale_ARGBToI420(benchmark::State& state) {
  Image src(state.range(0), state.range(1));
  Image dst(state.range(2), state.range(3));
  const auto filter = static_cast<libyuv::FilterMode>(state.range(4));
  state.SetLabel(filter == libyuv::kFilterBox ? "box" : "bilinear");
  const int sw = static_cast<int>(src.width), sh = static_cast<int>(src.height);
  const int dw = static_cast<int>(dst.width), dh = static_cast<int>(dst.height);
  for (auto _ : state) {
    libyuv::ARGBScale(src.bgra.data(), 4 * sw, sw, sh, dst.bgra.data(), 4 * dw, dw, dh, filter);
    libyuv::ARGBToI420(dst.bgra.data(), 4 * dw, dst.y.data(), dw, dst.u.data(), dw / 2,
                       dst.v.data(), dw / 2, dw, dh);
    benchmark::DoNotOptimize(dst.y.data());
  }
  set_rate(state, src);
}

void BM_libyuv_ARGBScale_ARGBToNV12(benchmark::State& state) {
  Image src(state.range(0), state.range(1));
  Image dst(state.range(2), state.range(3));
  const auto filter = static_cast<libyuv::FilterMode>(state.range(4));
  state.SetLabel(filter == libyuv::kFilterBox ? "box" : "bilinear");
  const int sw = static_cast<int>(src.width), sh = static_cast<int>(src.height);
  const int dw = static_cast<int>(dst.width), dh = static_cast<int>(dst.height);
  std::vector<std::uint8_t> uv(std::size_t{dst.width} * dst.height / 2);
  for (auto _ : state) {
    libyuv::ARGBScale(src.bgra.data(), 4 * sw, sw, sh, dst.bgra.data(), 4 * dw, dw, dh, filter);
    libyuv::ARGBToNV12(dst.bgra.data(), 4 * dw, dst.y.data(), dw, uv.data(), dw, dw, dh);
    benchmark::DoNotOptimize(uv.data());
  }
  set_rate(state, src);
}

// The desktops a 1280x720 car meets most, on each of our paths.
void scaled_paths(benchmark::internal::Benchmark* b) {
  for (auto path : supported_convert_paths()) {
    const long p = static_cast<long>(path);
    b->Args({3840, 2160, 1280, 720, p})
        ->Args({2560, 1440, 1280, 720, p})
        ->Args({1920, 1080, 1280, 720, p});
  }
}

void libyuv_filters(benchmark::internal::Benchmark* b) {
  for (auto filter : {libyuv::kFilterBox, libyuv::kFilterBilinear}) {
    b->Args({3840, 2160, 1280, 720, filter})
        ->Args({2560, 1440, 1280, 720, filter})
        ->Args({1920, 1080, 1280, 720, filter});
  }
}

void sizes(benchmark::internal::Benchmark* b) { b->Args({1920, 1080})->Args({3840, 2160}); }

void paths(benchmark::internal::Benchmark* b) {
  for (auto path : supported_convert_paths()) b->Args({1920, 1080, static_cast<long>(path)});
}

// The turn of a rotated monitor's picture at capture, beside libyuv's ARGBRotate.
void BM_rotate_bgra(benchmark::State& state) {
  Image img(state.range(0), state.range(1));
  const auto turns = static_cast<QuarterTurns>(state.range(2));
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    rotate_bgra(img.bgra, 4 * img.width, img.width, img.height, turns, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_rate(state, img);
}

void BM_libyuv_ARGBRotate(benchmark::State& state) {
  Image img(state.range(0), state.range(1));
  const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
  const int quarters = static_cast<int>(state.range(2));
  const bool sideways = quarters % 2 == 1;
  std::vector<std::uint8_t> out(img.bgra.size());
  for (auto _ : state) {
    libyuv::ARGBRotate(img.bgra.data(), 4 * w, out.data(), 4 * (sideways ? h : w), w, h,
                       static_cast<libyuv::RotationMode>(quarters * 90));
    benchmark::DoNotOptimize(out.data());
  }
  set_rate(state, img);
}

BENCHMARK(BM_bgra_to_i420)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libyuv_ARGBToI420)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bgra_to_nv12)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libyuv_ARGBToNV12)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bgra_to_i420_path)->Apply(paths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scaled_to_i420)->Apply(scaled_paths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scaled_to_nv12)->Apply(scaled_paths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_every_source_byte)
    ->Args({3840, 2160})
    ->Args({2560, 1440})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libyuv_ARGBScale_ARGBToI420)->Apply(libyuv_filters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libyuv_ARGBScale_ARGBToNV12)->Apply(libyuv_filters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rotate_bgra)
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libyuv_ARGBRotate)
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantaglide::video
