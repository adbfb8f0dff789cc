// Addresses (and the update feed's key) fixed when the program is built for a deployment (see
// cmake/deployment.cmake).
#pragma once

#include <string_view>

namespace vantaglide::deployment {

// The signalling server's https:// base address, used when VANTAGLIDE_URL is not set.
std::string_view default_server_url();
// The viewer web app; the car page is this address followed by "/car".
std::string_view viewer_url();
// The STUN server used until the signalling server sends a list of its own.
std::string_view default_stun_url();
// driver-manifest.json of the published display driver.
std::string_view driver_manifest_url();
// The self-update feed, used when VANTAGLIDE_UPDATE_URL is not set.
std::string_view update_feed_url();
// The Ed25519 public key whose signature the update feed must carry; empty in a build without one.
std::string_view update_public_key();

}  // namespace vantaglide::deployment
