// The Windows program's own arguments. Windows hands a program one UTF-16 command line; the
// entry point splits it the way every Windows program does and passes UTF-8 on. Windows only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::app {

// Splits a command line by Windows' rules (CommandLineToArgvW: quotes, backslashes) into
// UTF-8 arguments, the program name first. An unpaired surrogate becomes U+FFFD.
std::vector<std::string> split_command_line(std::wstring_view command_line);

// This process's arguments: GetCommandLineW, split as above.
std::vector<std::string> process_arguments();

}  // namespace vantaglide::app
