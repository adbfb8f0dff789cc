#include "shell/message_boxes.h"
#include "util/log.h"

namespace vantaglide::tray {
namespace {

spdlog::logger& logger() { return log::get("vantaglide_host::tray"); }

class LoggedMessages final : public MessageBoxes {
 public:
  void show_info_box(std::string_view title, std::string_view text) override {
    logger().info("{}: {}", title, text);
  }

  bool ask_yes_no(std::string_view title, std::string_view text) override {
    logger().info("{}: {} (answered No: no one can be asked here)", title, text);
    return false;
  }
};

}  // namespace

std::unique_ptr<MessageBoxes> system_message_boxes(OwnedThreads&) {
  return std::make_unique<LoggedMessages>();
}

}  // namespace vantaglide::tray
