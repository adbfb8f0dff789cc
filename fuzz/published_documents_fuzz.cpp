// The documents the program downloads or finds in its data folder: the display driver's
// manifest, the driver installer's result.json and the update feed, whatever they hold. A
// version any of them accepts names a folder or a file, so it must be dotted numbers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updates/driver_installer.h"
#include "updates/installer_framework.h"
#include "updates/version_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using vantaglide::updates::is_dotted_version;
  if (auto manifest = vantaglide::driver_installer::parse_manifest(text)) {
    if (!is_dotted_version(manifest->version)) __builtin_trap();
  }
  if (auto feed = vantaglide::updater::parse_update_feed(text)) {
    if (!is_dotted_version(feed->version)) __builtin_trap();
  }
  (void)vantaglide::driver_installer::parse_install_result(text);
  return 0;
}
