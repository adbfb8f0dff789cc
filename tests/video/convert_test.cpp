#include "video/convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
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

}  // namespace
}  // namespace vantaglide::video
