// The two settings files: display-mode.txt and touch.txt, whatever they hold. The first byte
// says which file the rest goes into.
#include <spdlog/sinks/null_sink.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "scratch_folder.h"
#include "shell/settings.h"
#include "util/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    vantaglide::log::configure(vantaglide::log::Filter::parse("off"),
                               std::make_shared<spdlog::sinks::null_sink_mt>());
    return true;
  }();
  (void)quiet;
  static const vantaglide::fuzz::ScratchFolder scratch("settings");
  const auto& folder = scratch.path();
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)vantaglide::settings::parse_display_mode(text);
  std::filesystem::remove(folder / "display-mode.txt");
  std::filesystem::remove(folder / "touch.txt");
  const auto file = folder / (data[0] & 1 ? "touch.txt" : "display-mode.txt");
  std::ofstream(file, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  (void)vantaglide::settings::Settings::load(folder);
  return 0;
}
