// Logging: one spdlog logger per module target ("vantaglide_host::agent"), lines on standard
// output as "2026-12-14T04:18:11.123Z  INFO vantaglide_host::agent: car paired car=abcd1234".
// Structured fields follow the message as " key=value".
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vantaglide::log {

// A parsed filter: comma-separated directives, each a bare level (the default for every
// target) or "target=level", matched by module-path prefix; the longest match wins.
class Filter {
 public:
  static Filter parse(std::string_view spec);
  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  spdlog::level::level_enum default_level_ = spdlog::level::info;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> directives_;
};

// Sets the filter from `filter_spec` (Filter::parse's directives; empty: info) and writes to
// standard output. Loggers created earlier are updated too.
void init_to_stdout(std::string_view filter_spec);

// The log file's size limits: the file is moved aside as vantaglide-host.1.log (the older ones
// up to .<files>.log, the oldest dropped) once a line would take it past `bytes`.
struct FileLimits {
  std::size_t bytes = 5 * 1024 * 1024;
  std::size_t files = 3;
};

// The log file's name in its folder.
inline constexpr const char* kLogFileName = "vantaglide-host.log";

// Also writes every line, present and future loggers alike, to kLogFileName in `folder`
// (created if missing), rotated by size; the console output stays. A program started without a
// console (from the Run key, the Start menu) has nothing else to write to. The error says why
// the file cannot be written; then nothing changes.
Result<void> add_log_file(const std::filesystem::path& folder, FileLimits limits = {});

// Replaces the filter and the sinks of every logger, present and future, with `sink` alone
// (tests use this to capture lines).
void configure(Filter filter, spdlog::sink_ptr sink);

// The logger of a module target; made on first use. Thread-safe; the reference stays valid.
spdlog::logger& get(std::string_view target);

// The text with control characters written as escapes ("\n", "\x1b", "\u{85}"), so that one
// log line stays one line whatever a value from outside holds. Every message goes through it.
std::string escape_control_characters(std::string_view text);

// The first `n` characters of an identifier, for log fields that must not carry it whole.
std::string_view prefix(std::string_view id, std::size_t n = 8);

}  // namespace vantaglide::log
