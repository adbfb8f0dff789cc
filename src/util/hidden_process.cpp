#include "util/hidden_process.h"

namespace vantaglide::process {

std::string quote_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal except before a quote, where each must be doubled.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Before the closing quote they are doubled too, or the last one would escape it.
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

std::string argument_line(std::span<const std::string> args) {
  std::string line;
  for (const auto& arg : args) {
    if (!line.empty() || &arg != args.data()) line += ' ';
    line += quote_argument(arg);
  }
  return line;
}

std::string command_line(std::string_view program, std::span<const std::string> args) {
  std::string line = quote_argument(program);
  if (!args.empty()) line += ' ' + argument_line(args);
  return line;
}

}  // namespace vantaglide::process
