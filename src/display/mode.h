// A screen mode with all parts present. A car's viewport travels as a Mode too: its
// refresh_hz is the frame rate the car asks for.
#pragma once

#include <cstdint>

namespace vantaglide::display {

struct Mode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 0;
  bool operator==(const Mode&) const = default;
};

}  // namespace vantaglide::display
