// Helpers for the tests of the Windows layer, which run against the real system calls (under
// Wine in ./run test): a temporary folder, child processes, environment variables set for one
// test.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantaglide::testing {

// Sets (or, with nullopt, removes) a variable of this process's environment for the lifetime of
// the object, then puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(std::wstring name, std::optional<std::wstring> value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// A program file beside this test program.
std::filesystem::path sibling_program(const wchar_t* file_name);

// Runs the program with the command line (program name included) and this process's
// environment, and returns what it wrote to standard output and standard error, or nullopt when
// it could not be started or did not end within 30 seconds.
std::optional<std::string> run_and_capture(const std::filesystem::path& program,
                                           std::wstring command_line);

}  // namespace vantaglide::testing
