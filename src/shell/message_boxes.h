// The two Windows message boxes through which the host talks to the user: an information box
// that never makes its caller wait, and a Yes/No question that does.
#pragma once

#include <memory>
#include <string_view>

namespace vantaglide::tray {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;

  // An OK box with the information icon, owned by no window, shown on a new detached thread;
  // returns at once. Any thread may call it.
  virtual void show_info_box(std::string_view title, std::string_view text) = 0;

  // A Yes/No box with the question icon, owned by no window, on the calling thread, which it
  // blocks until the user answers. True for Yes.
  virtual bool ask_yes_no(std::string_view title, std::string_view text) = 0;
};

// The system's message boxes. Where there are none (a program without a tray), the texts go
// to the log and every question is answered No: nobody is there to say Yes.
std::unique_ptr<MessageBoxes> system_message_boxes();

}  // namespace vantaglide::tray
