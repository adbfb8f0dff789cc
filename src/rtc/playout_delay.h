// The RTP header extension by which a sender tells the receiver how long it may hold frames
// before showing them (the playout delay, from a minimum to a maximum in 10 ms steps). We ask
// for no delay at all: Chromium then shows each frame at the next screen refresh after it is
// decoded, without its jitter buffer and smoothing, which cost a car 10 to 30 ms on a LAN.
// A lossy link with a long round trip may be given a delay (minimum = maximum) that leaves a
// retransmission the time to arrive.
#pragma once

#include <gst/rtp/rtp.h>

#include <chrono>
#include <cstdint>

namespace vantaglide::rtc {

inline constexpr char kPlayoutDelayUri[] =
    "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

// A new extension element that writes "minimum 0, maximum 0" under `id` in every packet. The
// reference is floating, as for any new element.
GstRTPHeaderExtension* new_playout_delay_extension(std::uint8_t id);

// From the next packet on, `extension` (one of ours) writes `delay` as both minimum and maximum,
// in 10 ms steps rounded up, at most what the field holds. Safe from any thread.
void set_playout_delay(GstRTPHeaderExtension* extension, std::chrono::milliseconds delay);

}  // namespace vantaglide::rtc
