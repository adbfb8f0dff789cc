// Little-endian 32-bit words as bytes: how the display driver's pipe frames its messages.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vantaglide::testing {

inline std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> out;
  for (auto v : values) {
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return out;
}

}  // namespace vantaglide::testing
