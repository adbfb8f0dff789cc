#include "shell/settings.h"

#include <memory>

#include "util/files.h"
#include "util/log.h"
#include "util/text.h"

namespace vantaglide::settings {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::settings"); }

// A stored setting's text; a missing file is the default, said nowhere, and a file that cannot
// be read is the default too, said with what is wrong.
std::optional<std::string> read_setting(const std::filesystem::path& path, std::string_view what) {
  files::remove_stale_temporaries(path, files::Leftover::Remove);
  auto content = files::read_text(path);
  if (!content && content.error().kind() != ErrorKind::NotFound) {
    logger().warn("could not read the {}, so it is off: {}", what, content.error().message());
  }
  return content ? std::optional(std::move(*content)) : std::nullopt;
}

}  // namespace

Result<bool> parse_display_mode(std::string_view text) {
  auto word = text::ascii_lower(text::trim_unicode(text));
  if (word == "duplicate" || word == "mirror") return false;
  if (word == "extend" || word == "extension") return true;
  return fail("unknown display mode '" + word + "' (duplicate or extend)");
}

std::unique_ptr<Settings> Settings::load(const std::filesystem::path& data_folder) {
  auto settings = std::make_unique<Settings>();
  auto display_path = data_folder / "display-mode.txt";
  if (auto content = read_setting(display_path, "display mode (extend)")) {
    if (auto extend = parse_display_mode(*content)) settings->extend_.on = *extend;
  }
  settings->extend_.path = std::move(display_path);

  auto touch_path = data_folder / "touch.txt";
  if (auto content = read_setting(touch_path, "touch setting")) {
    settings->touch_.on = text::iequals_ascii(text::trim_unicode(*content), "on");
  }
  settings->touch_.path = std::move(touch_path);
  return settings;
}

bool Settings::Slot::get() const {
  std::lock_guard lock(mutex);
  return on;
}

void Settings::Slot::set(bool value, std::string_view word, std::string_view what) {
  std::lock_guard lock(mutex);
  on = value;
  if (!path) return;
  (void)files::create_folders(path->parent_path());  // the write reports any problem
  if (auto written = files::write_atomic(*path, word); !written) {
    logger().warn("could not save the {}: {}", what, written.error().root_cause().text());
  }
}

void Settings::set_display_mode(bool extend) {
  extend_.set(extend, extend ? "extend" : "duplicate", "display mode");
}

void Settings::set_touch_allowed(bool allowed) {
  touch_.set(allowed, allowed ? "on" : "off", "touch setting");
}

bool Settings::extend_mode() const { return extend_.get(); }
bool Settings::touch_allowed() const { return touch_.get(); }

}  // namespace vantaglide::settings
