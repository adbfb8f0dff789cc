#include "app/command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "util/text.h"

namespace vantaglide::app {

bool CommandLine::has_flag(std::string_view name) const {
  for (const auto& arg : args_) {
    if (arg == name) return true;
  }
  return false;
}

std::optional<std::string> CommandLine::flag_value(std::string_view name) const {
  for (std::size_t i = 0; i < args_.size(); ++i) {
    std::string_view arg = args_[i];
    if (arg == name && i + 1 < args_.size()) return args_[i + 1];
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
      return std::string(arg.substr(name.size() + 1));
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> CommandLine::first_word() const {
  if (args_.size() < 2) return std::nullopt;
  return args_[1];
}

std::vector<std::string> CommandLine::after_first_word() const {
  if (args_.size() < 3) return {};
  return {args_.begin() + 2, args_.end()};
}

namespace {

constexpr std::string_view kFlags[] = {"--help",    "-h",           "--version",       "--pair",
                                       "--no-tray", "--with-input", "--match-viewport"};

struct ValueOption {
  std::string_view name;
  std::string_view example;
};
constexpr ValueOption kValueOptions[] = {
    {"--bitrate", "--bitrate 12M"},
    {"--display", "--display duplicate"},
    {"--monitor", "--monitor 1"},
    {"--encoder", "--encoder software"},
};

}  // namespace

std::vector<std::string> ignored_argument_warnings(const CommandLine& command_line) {
  const auto& args = command_line.args();
  std::vector<std::string> warnings;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (std::ranges::find(kFlags, arg) != std::end(kFlags)) continue;
    const auto option = std::ranges::find_if(kValueOptions, [arg](const ValueOption& o) {
      return arg == o.name ||
             (arg.starts_with(o.name) && arg.substr(o.name.size()).starts_with('='));
    });
    if (option == std::end(kValueOptions)) {
      warnings.push_back("ignoring unknown argument '" + std::string(arg) + "'");
    } else if (arg == option->name) {
      // The next argument is the value, whatever it looks like; the last one has none.
      if (i + 1 < args.size()) {
        ++i;
      } else {
        warnings.push_back("ignoring '" + std::string(arg) + "' without a value (for example " +
                           std::string(option->example) + ")");
      }
    }
  }
  return warnings;
}

Result<std::uint32_t> parse_bitrate(std::string_view text) {
  const std::string cleaned = text::ascii_lower(text::trim_unicode(text));
  std::string_view number = cleaned;
  double multiplier = 1;
  if (number.ends_with('k')) {
    multiplier = 1e3;
    number.remove_suffix(1);
  } else if (number.ends_with('m')) {
    multiplier = 1e6;
    number.remove_suffix(1);
  }
  // from_chars takes no leading "+", which a decimal number may carry.
  if (number.starts_with('+') && !number.substr(1).starts_with('-')) number.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || end != number.data() + number.size() ||
      (ec != std::errc{} && ec != std::errc::result_out_of_range)) {
    return fail("bad bitrate '" + cleaned + "' (try 12M or 8000k)");
  }
  if (ec == std::errc::result_out_of_range) {
    value = std::strtod(std::string(number).c_str(), nullptr);  // huge -> inf, tiny -> 0
  }
  if (!(value > 0)) return fail("bitrate must be positive");
  constexpr double kLargest = std::numeric_limits<std::uint32_t>::max();
  const double kbps = std::round(value * multiplier / 1000.0);
  // Held to the largest number silently, such a value would look like one that was given.
  if (!(kbps <= kLargest)) {
    return fail("bitrate '" + cleaned + "' is out of range (at most 4294967295k)");
  }
  return static_cast<std::uint32_t>(std::max(kbps, 1.0));
}

const std::string_view kUsage =
    "vantaglide-host [--pair] [--no-tray] [--with-input] [--bitrate 12M]\n"
    "                [--display duplicate|extend] [--monitor auto|<index>|<name>] "
    "[--encoder auto|hardware|software] [--match-viewport]\n"
    "vantaglide-host list\n"
    "vantaglide-host set-mode --monitor <index>|<name> 1920x1200[@60]\n"
    "vantaglide-host driver check|install   (display driver: look for it, or install/update "
    "it)\n"
    "\n"
    "On Windows the agent streams the screen chosen in the tray menu (duplicate the main "
    "monitor, or\n"
    "extend onto a VantaGlide virtual display); `--display duplicate|extend` sets that "
    "choice, and\n"
    "`--monitor` streams a specific monitor instead. Elsewhere it streams a test pattern.\n"
    "`--match-viewport` switches a duplicated monitor to the car's screen size when it "
    "connects. Set VANTAGLIDE_LOG=vantaglide_host=debug for more logging.";

}  // namespace vantaglide::app
