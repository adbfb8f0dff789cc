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
  // An answer goes back to the car that sent the offer; writing it must hold whatever came in
  // and read back as a message.
  if (const auto* signal = std::get_if<from_server::Signal>(&*message)) {
    if (const auto* offer = std::get_if<from_car::Offer>(&signal->payload)) {
      auto written =
          to_json(HostToServer(to_server::Signal{signal->car_id, to_car::Answer{offer->sdp}}));
      if (written.size() <= kMaxServerMessageBytes && !parse(written)) __builtin_trap();
    }
  }
  return 0;
}
