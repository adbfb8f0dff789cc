// A data channel the test feeds by hand, the way the WebRTC stack delivers messages and the
// close.
#pragma once

#include <string>

#include "rtc/peer_connection.h"

namespace vantaglide::testing {

class FakeDataChannel final : public rtc::DataChannel {
 public:
  explicit FakeDataChannel(std::string label) : DataChannel(std::move(label)) {}

  void receive(std::string bytes, bool binary = false) { deliver({std::move(bytes), binary}); }
  void close() { mark_closed(); }
  using DataChannel::has_notify;
};

}  // namespace vantaglide::testing
