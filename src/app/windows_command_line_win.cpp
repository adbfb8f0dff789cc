#include <windows.h>
// clang-format off: needs windows.h first.
#include <shellapi.h>
// clang-format on

#include <memory>

#include "app/windows_command_line.h"
#include "util/wide.h"

namespace vantaglide::app {

std::vector<std::string> split_command_line(std::wstring_view command_line) {
  // CommandLineToArgvW wants a NUL-terminated text.
  const std::wstring text(command_line);
  int count = 0;
  std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv(CommandLineToArgvW(text.c_str(), &count),
                                                     &LocalFree);
  std::vector<std::string> args;
  if (!argv) return args;
  args.reserve(static_cast<std::size_t>(count));
  // Arguments have no "valid Unicode" rule: a stray surrogate must not cost the user the whole
  // command line, so it is shown as U+FFFD and parsing goes on.
  for (int i = 0; i < count; ++i) args.push_back(wide::to_utf8_lossy(argv.get()[i]));
  return args;
}

std::vector<std::string> process_arguments() { return split_command_line(GetCommandLineW()); }

}  // namespace vantaglide::app
