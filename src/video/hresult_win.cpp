#include "video/hresult_win.h"

#include <string>

#include "util/win32.h"

namespace vantaglide::video {

HresultError hresult_error(HRESULT hr) {
  std::string message = win32::system_message(static_cast<DWORD>(hr));
  // Ours are joined into one line, without the system's full stop.
  while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
  if (message.empty()) message = "unknown error";
  return {static_cast<std::uint32_t>(hr), std::move(message)};
}

}  // namespace vantaglide::video
