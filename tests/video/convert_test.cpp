#include "video/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vantaglide::video {
namespace {

struct Planes {
  std::vector<std::uint8_t> y, u, v;
  Planes(std::uint32_t w, std::uint32_t h)
      : y(std::size_t{w} * h, 0xee), u(std::size_t{w / 2} * (h / 2), 0xee), v(u) {}
  bool operator==(const Planes&) const = default;
};

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t b, std::uint8_t g,
                                std::uint8_t r, std::uint8_t a = 255) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4)
    px[i] = b, px[i + 1] = g, px[i + 2] = r, px[i + 3] = a;
  return px;
}

Planes convert(const std::vector<std::uint8_t>& bgra, std::size_t stride, std::uint32_t w,
               std::uint32_t h, ConvertPath path = ConvertPath::Scalar) {
  Planes p(w, h);
  bgra_to_i420(path, bgra, stride, w, h, p.y, p.u, p.v);
  return p;
}

TEST(Convert, ColourTable) {
  struct Case {
    const char* name;
    std::uint8_t b, g, r;
    std::uint8_t y, u, v;
  };
  const Case cases[] = {
      {"white", 255, 255, 255, 235, 127, 128}, {"black", 0, 0, 0, 16, 128, 128},
      {"grey", 128, 128, 128, 126, 128, 128},  {"red", 0, 0, 255, 63, 102, 240},
      {"green", 0, 255, 0, 172, 41, 26},       {"blue", 255, 0, 0, 32, 240, 118},
  };
  for (const auto& c : cases) {
    // 64 x 2 so that every path runs its vector part as well as the scalar formulas.
    for (auto path : supported_convert_paths()) {
      auto p = convert(solid(64, 2, c.b, c.g, c.r), 256, 64, 2, path);
      SCOPED_TRACE(std::string(c.name) + " " + convert_path_name(path));
      EXPECT_EQ(p.y, std::vector<std::uint8_t>(128, c.y));
      EXPECT_EQ(p.u, std::vector<std::uint8_t>(32, c.u));
      EXPECT_EQ(p.v, std::vector<std::uint8_t>(32, c.v));
    }
  }
}

TEST(Convert, AlphaHasNoEffect) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> img(70 * 5 * 4);
  for (auto& b : img) b = static_cast<std::uint8_t>(random());
  auto other = img;
  for (std::size_t i = 3; i < other.size(); i += 4) other[i] = static_cast<std::uint8_t>(~img[i]);
  for (auto path : supported_convert_paths()) {
    EXPECT_EQ(convert(img, 280, 70, 5, path), convert(other, 280, 70, 5, path))
        << convert_path_name(path);
  }
}

TEST(Convert, OddSizeLastRowAndColumnOnlyInLuma) {
  // 3 x 3: the block of rows 0-1, columns 0-1 is black; everything in row 2 or column 2 white.
  auto img = solid(3, 3, 255, 255, 255);
  for (int i : {0, 1, 3, 4}) std::fill_n(img.begin() + 4 * i, 3, 0);
  auto p = convert(img, 12, 3, 3);
  EXPECT_EQ(p.y, (std::vector<std::uint8_t>{16, 16, 235, 16, 16, 235, 235, 235, 235}));
  EXPECT_EQ(p.u, std::vector<std::uint8_t>{128});
  EXPECT_EQ(p.v, std::vector<std::uint8_t>{128});
}

TEST(Convert, BytesPastTheRowInAStrideAreIgnored) {
  auto img = solid(2, 2, 0, 0, 255);
  std::vector<std::uint8_t> padded(2 * 13, 0xff);  // stride 13: 5 stray bytes per row
  std::copy_n(img.begin(), 8, padded.begin());
  std::copy_n(img.begin() + 8, 8, padded.begin() + 13);
  padded.resize(13 + 8);  // the last row needs no padding
  EXPECT_EQ(convert(padded, 13, 2, 2), convert(img, 8, 2, 2));
}

TEST(Convert, ZeroSizeWritesNothing) {
  Planes p(4, 4);
  const auto before = p;
  bgra_to_i420({}, 0, 0, 4, p.y, p.u, p.v);
  bgra_to_i420({}, 16, 4, 0, p.y, p.u, p.v);
  EXPECT_EQ(p, before);
}

TEST(Convert, Nv12Layout) {
  // 4 x 2: left block red, right block blue.
  auto img = solid(4, 2, 0, 0, 255);
  for (int i : {2, 3, 6, 7}) img[4 * i] = 255, img[4 * i + 2] = 0;
  std::vector<std::uint8_t> out(100, 0x55);
  bgra_to_nv12(img, 16, 4, 2, out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{63, 63, 32, 32, 63, 63, 32, 32, 102, 240, 240, 118}));

  // Odd sizes: 3 x 3 has (3 * 3) / 4 = 2 pairs, the second one zero.
  bgra_to_nv12(solid(3, 3, 0, 0, 0), 12, 3, 3, out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{16, 16, 16, 16, 16, 16, 16, 16, 16, 128, 128, 0, 0}));
}

// The vector paths and NV12 against the scalar formulas on noise, over widths around the vector
// steps (16 and 32 pixels), odd heights and padded strides.
TEST(Convert, VectorPathsMatchScalar) {
  std::mt19937 random(42);
  const std::uint32_t widths[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 95, 130, 1921};
  const std::uint32_t heights[] = {1, 2, 3, 4, 7};
  for (std::uint32_t w : widths) {
    for (std::uint32_t h : heights) {
      for (std::size_t pad : {0u, 4u, 7u}) {
        const std::size_t stride = 4 * w + pad;
        std::vector<std::uint8_t> img((h - 1) * stride + 4 * w);
        for (auto& b : img) b = static_cast<std::uint8_t>(random());
        const auto expected = convert(img, stride, w, h);
        for (auto path : supported_convert_paths()) {
          ASSERT_EQ(convert(img, stride, w, h, path), expected)
              << convert_path_name(path) << " " << w << "x" << h << " stride " << stride;
        }
        std::vector<std::uint8_t> nv12 = expected.y;
        for (std::size_t i = 0; i < expected.u.size(); ++i) {
          nv12.push_back(expected.u[i]);
          nv12.push_back(expected.v[i]);
        }
        nv12.resize(nv12.size() + 2 * (std::size_t{w} * h / 4 - expected.u.size()), 0);
        std::vector<std::uint8_t> out(nv12.size() + 3, 0xee);  // reused buffers hold old bytes
        bgra_to_nv12(img, stride, w, h, out);
        ASSERT_EQ(out, nv12) << "nv12 " << w << "x" << h << " stride " << stride;
      }
    }
  }
}

TEST(ConvertDeathTest, ShortSlicesAbort) {
  Planes p(4, 4);
  auto img = solid(4, 4, 1, 2, 3);
  std::span<const std::uint8_t> all(img);
  EXPECT_DEATH(bgra_to_i420(all.first(img.size() - 1), 16, 4, 4, p.y, p.u, p.v), "input");
  EXPECT_DEATH(bgra_to_i420(all, 15, 4, 4, p.y, p.u, p.v), "stride");
  EXPECT_DEATH(bgra_to_i420(all, 16, 4, 4, std::span(p.y).first(15), p.u, p.v), "luma");
  EXPECT_DEATH(bgra_to_i420(all, 16, 4, 4, p.y, p.u, std::span(p.v).first(3)), "chroma");
}

// Scaled conversion.

std::vector<std::uint8_t> noise(std::size_t bytes, std::mt19937& random) {
  std::vector<std::uint8_t> img(bytes);
  for (auto& b : img) b = static_cast<std::uint8_t>(random());
  return img;
}

Planes scaled(const std::vector<std::uint8_t>& bgra, std::size_t stride, PictureSize from,
              PictureSize to, ConvertPath path = ConvertPath::Scalar) {
  Planes p(to.width, to.height);
  ScaledConverter(path).to_i420(bgra, stride, from, to, p.y, p.u, p.v);
  return p;
}

std::vector<std::uint8_t> interleaved(const Planes& p, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> nv12 = p.y;
  for (std::size_t i = 0; i < p.u.size(); ++i) {
    nv12.push_back(p.u[i]);
    nv12.push_back(p.v[i]);
  }
  nv12.resize(nv12_size(w, h), 0);
  return nv12;
}

// Every path, I420 and NV12, gives the scalar bytes: the ratios the streams meet, odd sources,
// ratios past the widest box, one axis unscaled, and widths around the vector steps.
// Quarter turns compose as turns do, whatever the size and the source's row padding: a fault in
// one turn's index arithmetic (a swapped axis, an off-by-one at an odd edge) breaks a pair.
TEST(RotateBgra, TurnsCompose) {
  std::mt19937 random(11);
  // Small and odd, and across the copy's 32-pixel tiles with partial ones at both edges.
  for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{5, 3}, {37, 70}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::size_t stride = 4 * w + 8;
    const auto img = noise((h - 1) * stride + 4 * w, random);
    std::vector<std::uint8_t> packed, a, b, c, d;
    rotate_bgra(img, stride, w, h, QuarterTurns::None, packed);
    ASSERT_EQ(packed.size(), std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      EXPECT_TRUE(std::equal(packed.begin() + y * w * 4, packed.begin() + (y + 1) * w * 4,
                             img.begin() + y * stride));
    }
    rotate_bgra(img, stride, w, h, QuarterTurns::One, a);  // h x w
    rotate_bgra(a, 4 * h, h, w, QuarterTurns::One, b);     // w x h
    rotate_bgra(img, stride, w, h, QuarterTurns::Two, c);
    EXPECT_EQ(b, c);
    rotate_bgra(a, 4 * h, h, w, QuarterTurns::Three, d);
    EXPECT_EQ(d, packed);
    rotate_bgra(b, 4 * w, w, h, QuarterTurns::Two, d);
    EXPECT_EQ(d, packed);
    // One turn puts the source's bottom-left pixel at the top left.
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 4, img.begin() + (h - 1) * stride));
  }
  std::vector<std::uint8_t> none{1, 2, 3};
  rotate_bgra({}, 0, 0, 0, QuarterTurns::One, none);
  EXPECT_TRUE(none.empty());
}

TEST(ScaledConvert, VectorPathsMatchScalar) {
  struct Case {
    PictureSize from, to;
  };
  const Case cases[] = {{{3840, 2160}, {1280, 720}}, {{2560, 1440}, {1280, 720}},
                        {{1920, 1080}, {1280, 720}}, {{1921, 1081}, {1280, 720}},
                        {{1365, 767}, {1280, 718}},  {{99, 61}, {33, 21}},
                        {{200, 100}, {50, 24}},      {{701, 401}, {20, 10}},
                        {{130, 7}, {65, 7}},         {{64, 90}, {64, 30}},
                        {{67, 35}, {66, 34}},        {{1000, 4}, {34, 2}},
                        {{37, 19}, {35, 3}},         {{3, 3}, {1, 1}},
                        {{96, 64}, {96, 64}}};
  std::mt19937 random(9);
  for (const auto& c : cases) {
    for (std::size_t pad : {0u, 12u}) {
      const std::size_t stride = 4 * c.from.width + pad;
      const auto img = noise((c.from.height - 1) * stride + 4 * c.from.width, random);
      const auto expected = scaled(img, stride, c.from, c.to);
      for (auto path : supported_convert_paths()) {
        SCOPED_TRACE(std::string(convert_path_name(path)) + " " + std::to_string(c.from.width) +
                     "x" + std::to_string(c.from.height) + " to " + std::to_string(c.to.width) +
                     "x" + std::to_string(c.to.height) + " stride " + std::to_string(stride));
        ScaledConverter converter(path);
        Planes p(c.to.width, c.to.height);
        converter.to_i420(img, stride, c.from, c.to, p.y, p.u, p.v);
        ASSERT_EQ(p, expected);
        std::vector<std::uint8_t> out(nv12_size(c.to.width, c.to.height), 0xee);
        converter.to_nv12(img, stride, c.from, c.to, out);
        ASSERT_EQ(out, interleaved(expected, c.to.width, c.to.height));
      }
    }
  }
}

TEST(ScaledConvert, SameSizeIsThePlainConversion) {
  std::mt19937 random(3);
  for (PictureSize size : {PictureSize{1, 1}, {3, 5}, {65, 33}, {1280, 720}}) {
    const std::size_t stride = 4 * size.width + 8;
    const auto img = noise((size.height - 1) * stride + 4 * size.width, random);
    std::vector<std::uint8_t> plain;
    bgra_to_nv12(img, stride, size.width, size.height, plain);
    for (auto path : supported_convert_paths()) {
      EXPECT_EQ(scaled(img, stride, size, size, path),
                convert(img, stride, size.width, size.height))
          << convert_path_name(path);
      std::vector<std::uint8_t> out(plain.size());
      ScaledConverter(path).to_nv12(img, stride, size, size, out);
      EXPECT_EQ(out, plain) << convert_path_name(path);
    }
  }
}

// Averages keep a flat colour exactly at any ratio, box or blend.
TEST(ScaledConvert, FlatColourStaysExact) {
  const PictureSize sizes[][2] = {{{3840, 2160}, {1280, 720}},
                                  {{1920, 1080}, {1280, 720}},
                                  {{2000, 1000}, {100, 50}},
                                  {{1366, 768}, {1280, 720}},
                                  {{4000, 40}, {10, 4}}};
  for (const auto& [from, to] : sizes) {
    for (auto [b, g, r] : {std::array<std::uint8_t, 3>{255, 255, 255}, {0, 0, 255}, {7, 200, 93}}) {
      const auto p = scaled(solid(from.width, from.height, b, g, r), 4 * from.width, from, to,
                            supported_convert_paths().back());
      const auto one = convert(solid(2, 2, b, g, r), 8, 2, 2);
      EXPECT_EQ(p.y, std::vector<std::uint8_t>(p.y.size(), one.y[0]))
          << from.width << " " << to.width;
      EXPECT_EQ(p.u, std::vector<std::uint8_t>(p.u.size(), one.u[0]));
      EXPECT_EQ(p.v, std::vector<std::uint8_t>(p.v.size(), one.v[0]));
    }
  }
}

// One-pixel lines (text strokes) at 3:1 come out as their average wherever they fall, not as
// every third line kept or lost; at 3:2 every output pixel still sees a line.
TEST(ScaledConvert, ThinLinesDoNotAlias) {
  // Every third column white, the rest black: at 3:1 each output pixel covers one white column.
  std::vector<std::uint8_t> img = solid(96, 48, 0, 0, 0);
  for (std::size_t i = 0; i < img.size() / 4; i += 3) std::fill_n(img.begin() + 4 * i, 3, 255);
  const auto grey = convert(solid(2, 2, 85, 85, 85), 8, 2, 2).y[0];
  auto p = scaled(img, 4 * 96, {96, 48}, {32, 16}, supported_convert_paths().back());
  EXPECT_EQ(p.y, std::vector<std::uint8_t>(p.y.size(), grey));

  // Rows: every second row white, scaled 3:2: no output row is black or white.
  img = solid(48, 96, 0, 0, 0);
  for (std::size_t row = 0; row < 96; row += 2)
    std::fill_n(img.begin() + row * 48 * 4, 48 * 4, 255);
  p = scaled(img, 4 * 48, {48, 96}, {32, 64});
  for (std::uint8_t y : p.y) {
    EXPECT_GT(y, 16 + 40);
    EXPECT_LT(y, 235 - 40);
  }
}

// A picture keeps its geometry: a white square at a known place lands at its scaled place.
TEST(ScaledConvert, GeometryIsKept) {
  auto img = solid(300, 150, 0, 0, 0);
  for (std::size_t y = 60; y < 90; ++y)
    for (std::size_t x = 120; x < 180; ++x) std::fill_n(img.begin() + 4 * (y * 300 + x), 3, 255);
  for (PictureSize to : {PictureSize{100, 50}, {200, 100}, {150, 74}}) {
    const auto p = scaled(img, 4 * 300, {300, 150}, to);
    auto at = [&](double fx, double fy) {
      return p.y[static_cast<std::size_t>(fy * to.height) * to.width +
                 static_cast<std::size_t>(fx * to.width)];
    };
    EXPECT_EQ(at(0.5, 0.5), 235) << to.width;    // the square's centre
    EXPECT_EQ(at(0.1, 0.1), 16) << to.width;     // far outside
    EXPECT_EQ(at(0.45, 0.45), 235) << to.width;  // just inside its corner (0.4, 0.4)
    EXPECT_EQ(at(0.35, 0.5), 16) << to.width;    // just left of it
  }
}

TEST(ScaledConvertDeathTest, LargerTargetOrShortInputAborts) {
  const auto img = solid(8, 8, 1, 2, 3);
  Planes p(16, 8);
  ScaledConverter converter;
  EXPECT_DEATH(converter.to_i420(img, 32, {8, 8}, {16, 8}, p.y, p.u, p.v), "larger");
  EXPECT_DEATH(
      converter.to_i420(std::span(img).first(img.size() - 1), 32, {8, 8}, {4, 4}, p.y, p.u, p.v),
      "input");
  std::vector<std::uint8_t> nv12(nv12_size(4, 4) + 1);
  EXPECT_DEATH(converter.to_nv12(img, 32, {8, 8}, {4, 4}, nv12), "NV12");
}

}  // namespace
}  // namespace vantaglide::video
