#include <windows.h>

#include <string>

#include "util/thread_name.h"

namespace vantaglide {

void set_current_thread_name(std::string_view name) {
  std::wstring wide(name.begin(), name.end());  // our thread names are ASCII
  SetThreadDescription(GetCurrentThread(), wide.c_str());
}

}  // namespace vantaglide
