// Child processes started without a console window, their standard handles on the NUL device:
// the system's tar.exe and PowerShell for the driver installer, and the update installer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantaglide::process {

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // Starts `program` (a full path, UTF-8) with `args`, each quoted so that the C runtime's
  // parser reads it back unchanged, waits for it and returns its exit status. The error says
  // why it could not be started. Blocks; any thread may call it.
  virtual Result<std::uint32_t> run_and_wait(std::string_view program,
                                             std::span<const std::string> args) = 0;

  // The same without waiting: the child runs on by itself.
  virtual Result<void> start(std::string_view program, std::span<const std::string> args) = 0;

  // Runs `program` with administrator rights (ShellExecuteExW, verb "runas"; the consent prompt
  // is owned by this process's tray window where there is one, so it comes to the front), its
  // window hidden, waits for it and returns its exit status; nullopt when the user declined.
  virtual Result<std::optional<std::uint32_t>> run_elevated_and_wait(
      std::string_view program, std::span<const std::string> args) = 0;
};

// One argument as the Windows C runtime's command-line parser will read it back: unchanged
// unless it is empty or holds a blank or a double quote; then in double quotes, with each
// inner quote and the backslashes before it (or before the closing quote) escaped.
std::string quote_argument(std::string_view arg);

// The command line that runs `program` with `args`, each quoted as above.
std::string command_line(std::string_view program, std::span<const std::string> args);

// `args` alone, each quoted as above and separated by blanks (ShellExecuteExW's parameters).
std::string argument_line(std::span<const std::string> args);

// The platform's runner; null where Windows programs cannot run, which is everywhere but
// Windows. An elevated run's consent prompt is owned by this process's window of class
// `owner_window_class` (the tray's), when there is one.
std::unique_ptr<ProcessRunner> system_process_runner(const wchar_t* owner_window_class = nullptr);

}  // namespace vantaglide::process
