#include "app/deployment.h"

namespace vantaglide::deployment {

std::string_view default_server_url() { return VANTAGLIDE_DEFAULT_SERVER_URL; }
std::string_view viewer_url() { return VANTAGLIDE_VIEWER_URL; }
std::string_view default_stun_url() { return VANTAGLIDE_DEFAULT_STUN_URL; }
std::string_view driver_manifest_url() { return VANTAGLIDE_DRIVER_MANIFEST_URL; }
std::string_view update_feed_url() { return VANTAGLIDE_UPDATE_FEED_URL; }
std::string_view update_public_key() { return VANTAGLIDE_UPDATE_PUBLIC_KEY; }

}  // namespace vantaglide::deployment
