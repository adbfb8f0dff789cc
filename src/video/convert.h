// Colour conversion of captured BGRA pictures into the YUV 4:2:0 layouts the H.264 encoders
// take: I420 (three planes) and NV12 (luma plane, then interleaved chroma). BT.709 coefficients,
// limited (studio) range, chroma as the rounded average of each 2x2 block; the encoders announce
// the same colour description in their streams, so the two must change together.
//
// Integer formulas (B, G, R are a pixel's bytes 0, 1, 2; alpha is ignored; >> floors):
//   Y = ((16 B + 157 G + 47 R + 128) >> 8) + 16                     16..235
//   U = ((112 sB - 87 sG - 26 sR + 512) >> 10) + 128                over the sums sB, sG, sR
//   V = ((112 sR - 102 sG - 10 sB + 512) >> 10) + 128               of a 2x2 block
// With an odd width or height the last column or row takes part in luma only.
//
// The vector paths give the same bytes as these formulas for every size and stride.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "video/picture_size.h"

namespace vantaglide::video {

// Fills `y` (width * height samples, rows of `width`) and `u`, `v` ((width/2) * (height/2)
// samples each, rows of width/2). `bgra` rows are `stride` bytes apart (stride >= 4 * width)
// and must hold at least (height - 1) * stride + 4 * width bytes. A slice that is too short is
// a programming error: the process aborts before anything is read or written. Allocates
// nothing; a width or height of 0 writes nothing.
void bgra_to_i420(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::span<std::uint8_t> y, std::span<std::uint8_t> u,
                  std::span<std::uint8_t> v);

// Replaces the contents of `out` (its capacity is kept) with the luma plane followed by
// (width * height) / 4 chroma pairs, U then V, in the order of the I420 chroma samples; pairs
// past (width/2) * (height/2), which exist only for odd sizes, are 0. For even sizes this is
// width * height * 3 / 2 bytes with chroma rows of `width` bytes.
void bgra_to_nv12(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::vector<std::uint8_t>& out);
// The same into memory of its own (an encoder's input buffer), which must be exactly
// nv12_size(width, height) bytes.
std::size_t nv12_size(std::uint32_t width, std::uint32_t height);
void bgra_to_nv12(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::span<std::uint8_t> out);

// Turns of a picture, clockwise, in quarters.
enum class QuarterTurns : std::uint8_t { None, One, Two, Three };
// Replaces the contents of `out` (its capacity is kept) with the `width` x `height` BGRA picture
// in `bgra` (rows `stride` bytes apart) turned clockwise by `turns`, as packed rows: height x
// width pixels for one or three quarters, width x height otherwise. With One the source's
// bottom-left pixel becomes the top-left one. Too short a slice aborts, as above.
void rotate_bgra(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width,
                 std::uint32_t height, QuarterTurns turns, std::vector<std::uint8_t>& out);

// The implementations, for the tests and benchmarks that compare them. The functions above use
// the fastest one the processor supports.
enum class ConvertPath { Scalar, Ssse3, Avx2 };
const char* convert_path_name(ConvertPath path);
// Scalar first, fastest last.
std::vector<ConvertPath> supported_convert_paths();
// As above with the given path, which must be one of supported_convert_paths().
void bgra_to_i420(ConvertPath path, std::span<const std::uint8_t> bgra, std::size_t stride,
                  std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> y,
                  std::span<std::uint8_t> u, std::span<std::uint8_t> v);

// Conversion to a smaller picture (the stream's size, fit_within the car's viewport) in the same
// pass, with the formulas above applied to the scaled pixels. A target the size of the source
// gives exactly the bytes of bgra_to_i420 / bgra_to_nv12.
//
// The filter is a box pre-average followed by a bilinear step, separately per axis. With a
// ratio r = source / target, blocks of k = floor(r) pixels (at most 16) per axis are averaged
// first, rounded: round(s / n) over the n = kx * ky pixels of a block, computed as
// ((s + n/2) * ceil(65536/n)) >> 16, which is exact for n <= 16; a larger block is averaged down
// its columns of ky pixels, then across its kx column means. The source's last
// (source mod k) columns or rows, which make no whole block, are left out. The
// averaged picture is then resampled to the target bilinearly, centres aligned, with 7-bit
// weights: (a (128 - f) + b f + 64) >> 7, rows first, then columns. The box takes every source
// pixel into account, so text does not alias at 3:1 (plain bilinear would skip a third of the
// rows and columns), and the ratio left for the bilinear step is below 2, where it loses
// nothing either; integer ratios (3840 to 1280, 2560 to 1280) are a pure box average. The
// vector paths give the same bytes as the scalar one for every size and stride.
//
// An object keeps its scratch rows between calls; a call allocates only when the sizes change.
// Not for use from two threads at once.
class ScaledConverter {
 public:
  ScaledConverter();  // the fastest path the processor supports
  explicit ScaledConverter(ConvertPath path);
  ~ScaledConverter();
  ScaledConverter(const ScaledConverter&) = delete;
  ScaledConverter& operator=(const ScaledConverter&) = delete;

  // As bgra_to_i420, with `source` the input's size and the planes sized for `target`, which
  // must be no larger than `source` on either side (else the process aborts).
  void to_i420(std::span<const std::uint8_t> bgra, std::size_t stride, PictureSize source,
               PictureSize target, std::span<std::uint8_t> y, std::span<std::uint8_t> u,
               std::span<std::uint8_t> v);
  // As bgra_to_nv12 into memory of exactly nv12_size(target) bytes.
  void to_nv12(std::span<const std::uint8_t> bgra, std::size_t stride, PictureSize source,
               PictureSize target, std::span<std::uint8_t> out);

 private:
  struct Scaler;
  std::unique_ptr<Scaler> scaler_;
};

}  // namespace vantaglide::video
