// One encoded picture on its way from the encode thread to the network, with the moment it
// was captured: the buffers sent carry that time, and the host's own latency is measured
// from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace vantaglide::streaming {

struct EncodedFrame {
  std::vector<std::uint8_t> access_unit;  // Annex B
  std::chrono::steady_clock::time_point captured_at;
};

}  // namespace vantaglide::streaming
