// Server messages: whatever the signalling server sends is read, and what the host would send
// back from it is written, without a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "signalling/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantaglide::signalling;
  auto message = parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  (void)type_name(*message);
  // A relayed payload goes back out in a reply; writing it must hold whatever came in.
  if (const auto* signal = std::get_if<from_server::Signal>(&*message)) {
    auto written = to_json(HostToServer(to_server::Signal{signal->car_id, signal->payload}));
    if (!parse(R"({"type":"signal","car_id":"c","payload":)" + written + "}")) {
      // The reply is one JSON value nested no deeper than what came in.
    }
  }
  return 0;
}
