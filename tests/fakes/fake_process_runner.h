// Child processes that never start: each run is recorded, and a test-supplied action stands in
// for the program (unpacking, running a script) and gives its exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/hidden_process.h"

namespace vantaglide::testing {

struct ProcessRun {
  std::string program;
  std::vector<std::string> args;
  bool waited;
  bool elevated = false;
};

class FakeProcessRunner : public process::ProcessRunner {
 public:
  // Given the run, returns the exit status or an error for "could not be started".
  std::function<Result<std::uint32_t>(const ProcessRun&)> act = [](const ProcessRun&) {
    return Result<std::uint32_t>(0);
  };

  Result<std::uint32_t> run_and_wait(std::string_view program,
                                     std::span<const std::string> args) override {
    runs.push_back({std::string(program), {args.begin(), args.end()}, true});
    return act(runs.back());
  }

  Result<void> start(std::string_view program, std::span<const std::string> args) override {
    runs.push_back({std::string(program), {args.begin(), args.end()}, false});
    auto status = act(runs.back());
    if (!status) return std::unexpected(status.error());
    return {};
  }

  // The user's answer to the consent prompt of an elevated run; a No runs nothing else.
  bool consent = true;

  Result<std::optional<std::uint32_t>> run_elevated_and_wait(
      std::string_view program, std::span<const std::string> args) override {
    runs.push_back({std::string(program), {args.begin(), args.end()}, true, true});
    if (!consent) return std::nullopt;
    auto status = act(runs.back());
    if (!status) return std::unexpected(status.error());
    return *status;
  }

  std::vector<ProcessRun> runs;
};

}  // namespace vantaglide::testing
