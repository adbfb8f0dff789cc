// The two Windows message boxes through which the host talks to the user: an information box
// that never makes its caller wait, and a Yes/No question that does.
#pragma once

#include <memory>
#include <stop_token>
#include <string_view>

#include "util/owned_threads.h"

namespace vantaglide::tray {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;

  // An OK box with the information icon, owned by no window, shown on a new thread owned by
  // the program's threads (closed when they are asked to stop); returns at once. Any thread
  // may call it.
  virtual void show_info_box(std::string_view title, std::string_view text) = 0;

  // A Yes/No box with the question icon, owned by no window, on the calling thread, which it
  // blocks until the user answers. True for Yes.
  virtual bool ask_yes_no(std::string_view title, std::string_view text) = 0;

  // Held by a thread while it may show boxes; what it holds is the platform's.
  class Closer {
   public:
    virtual ~Closer() = default;
  };
  using BoxCloser = std::unique_ptr<Closer>;
  // Once `stop` is requested, the boxes of the calling thread close (a question counts as No)
  // and later ones close at once. Hold what it returns while the thread may show boxes.
  // Null where no box needs closing.
  virtual BoxCloser close_boxes_on_stop(std::stop_token) { return nullptr; }
};

// The system's message boxes; the information boxes' threads are started in `threads`. Where
// there are none (a program without a tray), the texts go to the log and every question is
// answered No: nobody is there to say Yes.
std::unique_ptr<MessageBoxes> system_message_boxes(OwnedThreads& threads);

}  // namespace vantaglide::tray
