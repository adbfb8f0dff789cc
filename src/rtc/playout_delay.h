// The RTP header extension by which a sender tells the receiver how long it may hold frames
// before showing them (the playout delay, from a minimum to a maximum in 10 ms steps). We ask
// for no delay at all: Chromium then shows each frame at the next screen refresh after it is
// decoded, without its jitter buffer and smoothing, which cost a car 10 to 30 ms on a LAN.
#pragma once

#include <gst/rtp/rtp.h>

#include <cstdint>

namespace vantaglide::rtc {

inline constexpr char kPlayoutDelayUri[] =
    "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

// A new extension element that writes "minimum 0, maximum 0" under `id` in every packet. The
// reference is floating, as for any new element.
GstRTPHeaderExtension* new_playout_delay_extension(std::uint8_t id);

}  // namespace vantaglide::rtc
