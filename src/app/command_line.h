// The command line: flags, option values, the bitrate parser and the usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vantaglide::app {

// The arguments as given, the program name first.
class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> args) : args_(std::move(args)) {}

  // True when any argument, the program name included, equals `name` exactly.
  bool has_flag(std::string_view name) const;

  // The value of the first argument that is `name` followed by another argument (taken even
  // when it looks like an option) or "name=value" (the value may be empty). A bare `name`
  // as the last argument is passed over.
  std::optional<std::string> flag_value(std::string_view name) const;

  // The first argument after the program name, where subcommands live.
  std::optional<std::string_view> first_word() const;
  // The arguments after the first word.
  std::vector<std::string> after_first_word() const;

  const std::vector<std::string>& args() const { return args_; }

 private:
  std::vector<std::string> args_;
};

// What start-up says about the agent-mode arguments it ignores, one text per argument:
// words and options it does not know, and an option that needs a value and is last.
std::vector<std::string> ignored_argument_warnings(const CommandLine& command_line);

// "12M" -> 12000, "8000k" -> 8000, "500000" -> 500 (kbit/s, at least 1, at most 2^32-1).
Result<std::uint32_t> parse_bitrate(std::string_view text);

// Printed verbatim, followed by one line break, for --help and -h.
extern const std::string_view kUsage;

}  // namespace vantaglide::app
