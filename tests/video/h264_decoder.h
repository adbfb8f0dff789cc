// Test helper: decodes our H.264 access units with libavcodec and reports what a player sees.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantaglide::testing {

struct DecodedPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> y, u, v;  // tightly packed planes (I420)
  int profile = 0;                    // libavcodec's profile number
  bool constrained_baseline = false;
  // libavcodec's names: "bt709", "tv" and so on.
  std::string color_primaries, color_transfer, color_space, color_range;
};

class H264Decoder {
 public:
  H264Decoder();
  ~H264Decoder();
  // The picture of one access unit (no delay: our streams have no B pictures), or nothing.
  std::optional<DecodedPicture> decode(std::span<const std::uint8_t> access_unit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The nal_unit_type of every NAL unit in an Annex B byte stream, in order.
std::vector<int> nal_types(std::span<const std::uint8_t> stream);
// Whether the stream holds an IDR picture (NAL unit type 5).
bool has_idr(std::span<const std::uint8_t> stream);

// Peak signal-to-noise ratio of two 8-bit planes of the same size, in dB.
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace vantaglide::testing
