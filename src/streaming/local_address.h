// The address this machine would use for outgoing traffic, given to ICE as its only address.
#pragma once

#include <string>

namespace vantaglide::streaming {

// Connects a UDP socket towards a public address (no datagram is sent) and reads the local
// address the system chose; "127.0.0.1" when there is no route.
std::string probe_local_address();

}  // namespace vantaglide::streaming
