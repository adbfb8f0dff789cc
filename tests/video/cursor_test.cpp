#include "video/cursor.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>

namespace vantaglide::video {
namespace {

using Bgra = std::array<std::uint8_t, 4>;

// A 4 x 3 frame whose pixel (x, y) is (10 x, 10 y, 200, 77).
CapturedFrame frame() {
  CapturedFrame f{{}, 4, 3};
  for (std::uint8_t y = 0; y < 3; ++y) {
    for (std::uint8_t x = 0; x < 4; ++x)
      f.data.insert(f.data.end(), {std::uint8_t(10 * x), std::uint8_t(10 * y), 200, 77});
  }
  return f;
}

Bgra at(const CapturedFrame& f, std::uint32_t x, std::uint32_t y) {
  const auto* p = f.data.data() + (y * f.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

PointerState pointer(PointerShapeType type, std::uint32_t width, std::uint32_t height,
                     std::uint32_t pitch, std::vector<std::uint8_t> bytes, int x = 0, int y = 0) {
  return {x, y, true, {std::move(bytes), static_cast<std::uint32_t>(type), width, height, pitch}};
}

// Every pixel of `after` equals `before` except those listed.
void expect_only_changed(const CapturedFrame& before, const CapturedFrame& after,
                         std::vector<std::pair<std::uint32_t, std::uint32_t>> changed) {
  for (std::uint32_t y = 0; y < before.height; ++y) {
    for (std::uint32_t x = 0; x < before.width; ++x) {
      const bool listed =
          std::find(changed.begin(), changed.end(), std::pair{x, y}) != changed.end();
      EXPECT_EQ(at(before, x, y) != at(after, x, y), listed) << "pixel " << x << "," << y;
    }
  }
}

TEST(DrawPointer, MonochromeMasks) {
  // One row of four pixels: AND bits 1010, XOR bits 1100 (most significant bit first).
  auto f = frame();
  draw_pointer(f, pointer(PointerShapeType::Monochrome, 4, 1, 1, {0b1010'0000, 0b1100'0000}));
  const auto before = frame();
  EXPECT_EQ(at(f, 0, 0), (Bgra{255, 255, 55, 77}));   // AND 1 XOR 1: inverted
  EXPECT_EQ(at(f, 1, 0), (Bgra{255, 255, 255, 77}));  // AND 0 XOR 1: white
  EXPECT_EQ(at(f, 2, 0), at(before, 2, 0));           // AND 1 XOR 0: unchanged
  EXPECT_EQ(at(f, 3, 0), (Bgra{0, 0, 0, 77}));        // AND 0 XOR 0: black
  expect_only_changed(before, f, {{0, 0}, {1, 0}, {3, 0}});
}

TEST(DrawPointer, MonochromeColumnsPastEightReadTheNextByte) {
  // Nine pixels wide, pitch 2: column 8 is bit 7 of the second byte of each mask row. The first
  // bytes are AND 0xFF, XOR 0x00, so reading them for column 8 would leave it unchanged.
  struct Case {
    std::uint8_t and_second, xor_second, expected;
  };
  const Case cases[] = {{0x80, 0x00, 100}, {0x00, 0x00, 0}, {0x00, 0x80, 255}};
  for (const auto& c : cases) {
    CapturedFrame f{std::vector<std::uint8_t>(9 * 4, 100), 9, 1};
    draw_pointer(f, pointer(PointerShapeType::Monochrome, 9, 1, 2,
                            {0xFF, c.and_second, 0x00, c.xor_second}));
    EXPECT_EQ(at(f, 8, 0), (Bgra{c.expected, c.expected, c.expected, 100}));
    EXPECT_EQ(at(f, 7, 0), (Bgra{100, 100, 100, 100}));
  }
}

TEST(DrawPointer, ColourBlendsWithRounding) {
  struct Case {
    std::uint8_t s, d, a, expected;
  };
  // (s a + d (255 - a) + 127) / 255.
  const Case cases[] = {
      {90, 40, 0, 40}, {90, 40, 255, 90}, {0, 1, 127, 1}, {255, 0, 128, 128}, {100, 200, 100, 161}};
  for (const auto& c : cases) {
    CapturedFrame f{{c.d, c.d, c.d, 9}, 1, 1};
    draw_pointer(f, pointer(PointerShapeType::Color, 1, 1, 4, {c.s, c.s, c.s, c.a}));
    EXPECT_EQ(at(f, 0, 0), (Bgra{c.expected, c.expected, c.expected, 9}))
        << int(c.s) << " over " << int(c.d) << " at alpha " << int(c.a);
  }
}

TEST(DrawPointer, MaskedColourXorsOrReplaces) {
  auto f = frame();
  draw_pointer(f, pointer(PointerShapeType::MaskedColor, 2, 1, 8,
                          {0x0F, 0xF0, 0xFF, 0x01, 1, 2, 3, 0}, 1, 1));
  EXPECT_EQ(at(f, 1, 1), (Bgra{10 ^ 0x0F, 10 ^ 0xF0, 200 ^ 0xFF, 77}));
  EXPECT_EQ(at(f, 2, 1), (Bgra{1, 2, 3, 77}));
  expect_only_changed(frame(), f, {{1, 1}, {2, 1}});
}

TEST(DrawPointer, ClipsAtEveryEdge) {
  // A 2 x 2 opaque shape whose pixels are 1, 2 (top) and 3, 4 (bottom) in every component.
  const std::vector<std::uint8_t> shape{1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255};
  struct Case {
    int x, y;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> changed;
    std::uint8_t value_at_first;  // the shape pixel that lands on the first changed pixel
  };
  const Case cases[] = {
      {-1, -1, {{0, 0}}, 4},
      {3, -1, {{3, 0}}, 3},
      {-1, 2, {{0, 2}}, 2},
      {3, 2, {{3, 2}}, 1},
      {1, -1, {{1, 0}, {2, 0}}, 3},
      {-1, 1, {{0, 1}, {0, 2}}, 2},
      {4, 0, {}, 0},
      {0, 3, {}, 0},
      {-2, 0, {}, 0},
      {INT_MAX, INT_MAX, {}, 0},
      {INT_MIN, INT_MIN, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "at " << c.x << "," << c.y);
    auto f = frame();
    draw_pointer(f, pointer(PointerShapeType::Color, 2, 2, 8, shape, c.x, c.y));
    expect_only_changed(frame(), f, c.changed);
    if (!c.changed.empty()) {
      const auto [x, y] = c.changed[0];
      EXPECT_EQ(at(f, x, y), (Bgra{c.value_at_first, c.value_at_first, c.value_at_first, 77}));
    }
  }
}

TEST(DrawPointer, PitchWiderThanTheShape) {
  // One pixel per row, rows 12 bytes apart; the bytes between rows are not pixels.
  auto f = frame();
  draw_pointer(f, pointer(PointerShapeType::Color, 1, 2, 12,
                          {5, 5, 5, 255, 99, 99, 99, 255, 99, 99, 99, 255, 6, 6, 6, 255}));
  EXPECT_EQ(at(f, 0, 0), (Bgra{5, 5, 5, 77}));
  EXPECT_EQ(at(f, 0, 1), (Bgra{6, 6, 6, 77}));
  expect_only_changed(frame(), f, {{0, 0}, {0, 1}});
}

TEST(DrawPointer, ShapeBytesRunningShortAreSkipped) {
  // 2 x 2 colour shape that stops after its third pixel.
  auto f = frame();
  draw_pointer(f, pointer(PointerShapeType::Color, 2, 2, 8,
                          {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4}));
  expect_only_changed(frame(), f, {{0, 0}, {1, 0}, {0, 1}});
  // A monochrome shape whose XOR mask is missing draws nothing.
  f = frame();
  draw_pointer(f, pointer(PointerShapeType::Monochrome, 4, 1, 1, {0x00}));
  expect_only_changed(frame(), f, {});
}

TEST(DrawPointer, NothingWithoutAVisibleShapeOfAKnownType) {
  const std::vector<std::uint8_t> opaque(16, 255);
  PointerState hidden = pointer(PointerShapeType::Color, 2, 2, 8, opaque);
  hidden.visible = false;
  const PointerState cases[] = {hidden, pointer(PointerShapeType::Color, 0, 2, 8, opaque),
                                pointer(PointerShapeType::Color, 2, 0, 8, opaque),
                                pointer(static_cast<PointerShapeType>(3), 2, 2, 8, opaque)};
  for (const auto& p : cases) {
    auto f = frame();
    draw_pointer(f, p);
    expect_only_changed(frame(), f, {});
  }
}

}  // namespace
}  // namespace vantaglide::video
