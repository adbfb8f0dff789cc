#include "app/allow_list.h"

#include "util/files.h"
#include "util/text.h"

namespace vantaglide::app {

Result<AllowList> AllowList::load(const std::filesystem::path& path) {
  AllowList list(path);
  files::remove_stale_temporaries(path, files::Leftover::Remove);
  auto content = files::read_text(path);
  if (!content) {
    if (content.error().kind() == ErrorKind::NotFound) return list;
    return std::unexpected(content.error());
  }
  std::string_view rest = *content;
  while (!rest.empty()) {
    auto eol = rest.find('\n');
    auto line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    auto fields = text::split_unicode_whitespace(line);
    if (fields.empty()) continue;
    list.cars_.emplace(fields[0]);
    if (fields.size() > 1 && fields[1] == "input") list.input_.emplace(fields[0]);
  }
  return list;
}

bool AllowList::contains(std::string_view car_id) const { return cars_.contains(car_id); }

void AllowList::add(std::string_view car_id) {
  cars_.emplace(car_id);
  save();
}

void AllowList::grant_input(std::string_view car_id) {
  if (!contains(car_id)) return;
  input_.emplace(car_id);
  save();
}

bool AllowList::input_allowed(std::string_view car_id, bool touch_allowed) const {
  return input_.contains(car_id) || (touch_allowed && cars_.contains(car_id));
}

void AllowList::save() const {
  std::string content;
  for (const auto& car : cars_) {
    content += car;
    if (input_.contains(car)) content += " input";
    content += '\n';
  }
  (void)files::create_folders(path_.parent_path());
  (void)files::write_atomic(path_, content);
}

bool SharedAllowList::contains(std::string_view car_id) {
  std::lock_guard lock(mutex_);
  return list_.contains(car_id);
}

bool SharedAllowList::input_allowed(std::string_view car_id) {
  std::lock_guard lock(mutex_);
  return list_.input_allowed(car_id, settings_.touch_allowed());
}

}  // namespace vantaglide::app
