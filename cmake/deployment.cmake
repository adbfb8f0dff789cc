# Addresses that depend on where the product is deployed. They are build settings,
# so a test or staging build can point elsewhere without touching the code.
set(VANTAGLIDE_DEFAULT_SERVER_URL "https://connect.vantaglide.com" CACHE STRING
    "Signalling server used when VANTAGLIDE_URL is not set")
set(VANTAGLIDE_VIEWER_URL "https://connect.vantaglide.com" CACHE STRING
    "Viewer web app shown in the pairing notification (the car page is <url>/car)")
set(VANTAGLIDE_DEFAULT_STUN_URL "stun:stun.vantaglide.com:3478" CACHE STRING
    "STUN server used until the signalling server sends its own list")
set(VANTAGLIDE_DRIVER_MANIFEST_URL "https://downloads.vantaglide.com/driver/driver-manifest.json"
    CACHE STRING "The display driver's manifest, driver-manifest.json")
set(VANTAGLIDE_UPDATE_FEED_URL "https://downloads.vantaglide.com/host/update-feed.json" CACHE STRING
    "The self-update feed, used when VANTAGLIDE_UPDATE_URL is not set")
# The publisher's Ed25519 public key (43 characters of URL-safe base64, what
# `node web/tools/sign-update-feed.mjs keygen` prints): the update feed is trusted only with a
# signature that this key checks. Empty: every feed is refused.
set(VANTAGLIDE_UPDATE_PUBLIC_KEY "" CACHE STRING
    "Ed25519 public key that signs the update feed (URL-safe base64)")
if(NOT VANTAGLIDE_UPDATE_PUBLIC_KEY STREQUAL "" AND
   NOT VANTAGLIDE_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9_-]+$")
  message(FATAL_ERROR "VANTAGLIDE_UPDATE_PUBLIC_KEY is not URL-safe base64")
endif()
string(LENGTH "${VANTAGLIDE_UPDATE_PUBLIC_KEY}" _vantaglide_key_length)
if(NOT _vantaglide_key_length EQUAL 0 AND NOT _vantaglide_key_length EQUAL 43)
  message(FATAL_ERROR "VANTAGLIDE_UPDATE_PUBLIC_KEY must be 43 characters (32 bytes), or empty")
endif()
