#include "desktop/settings.h"

#include <mutex>
#include <optional>

#include "util/files.h"
#include "util/log.h"
#include "util/process_flags.h"
#include "util/text.h"

namespace vantaglide::settings {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::settings"); }

// A remembered file path with its own lock, held across the write so that two saves of
// the same setting never interleave.
struct Slot {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;

  void remember(std::filesystem::path p) {
    std::lock_guard lock(mutex);
    path = std::move(p);
  }

  void save(std::string_view word, std::string_view what) {
    std::lock_guard lock(mutex);
    if (!path) return;
    (void)files::create_folders(path->parent_path());  // the write reports any problem
    if (auto written = files::write_atomic(*path, word); !written) {
      logger().warn("could not save the {}: {}", what, written.error().root_cause().text());
    }
  }
};

Slot display_slot;
Slot touch_slot;

// A stored setting's text; a missing file is the default, said nowhere, and a file that cannot
// be read is the default too, said with what is wrong.
std::optional<std::string> read_setting(const std::filesystem::path& path, std::string_view what) {
  auto content = files::read_text(path);
  if (!content && content.error().kind() != ErrorKind::NotFound) {
    logger().warn("could not read the {}, so it is off: {}", what, content.error().message());
  }
  return content ? std::optional(std::move(*content)) : std::nullopt;
}

}  // namespace

void load_settings(const std::filesystem::path& data_folder) {
  auto display_path = data_folder / "display-mode.txt";
  files::remove_stale_temporaries(display_path, files::Leftover::Remove);
  if (auto content = read_setting(display_path, "display mode (extend)")) {
    if (auto extend = parse_display_mode(*content)) flags::extend_mode = *extend;
  }
  display_slot.remember(std::move(display_path));

  auto touch_path = data_folder / "touch.txt";
  files::remove_stale_temporaries(touch_path, files::Leftover::Remove);
  if (auto content = read_setting(touch_path, "touch setting")) {
    flags::touch_allowed = text::iequals_ascii(text::trim_unicode(*content), "on");
  }
  touch_slot.remember(std::move(touch_path));
}

Result<bool> parse_display_mode(std::string_view text) {
  auto word = text::ascii_lower(text::trim_unicode(text));
  if (word == "duplicate" || word == "mirror") return false;
  if (word == "extend" || word == "extension") return true;
  return fail("unknown display mode '" + word + "' (duplicate or extend)");
}

void set_display_mode(bool extend) {
  flags::extend_mode = extend;
  display_slot.save(extend ? "extend" : "duplicate", "display mode");
}

void set_touch_allowed(bool allowed) {
  flags::touch_allowed = allowed;
  touch_slot.save(allowed ? "on" : "off", "touch setting");
}

bool extend_mode() { return flags::extend_mode; }
bool touch_allowed() { return flags::touch_allowed; }

}  // namespace vantaglide::settings
