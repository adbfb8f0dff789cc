// Naming the current thread, so a debugger or `top -H` shows what each thread is for.
#pragma once

#include <string_view>

namespace vantaglide {

// Linux keeps 15 bytes of a thread's name; a longer name is cut there.
void set_current_thread_name(std::string_view name);

}  // namespace vantaglide
