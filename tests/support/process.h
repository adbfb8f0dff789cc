// Starting real programs from tests: run one to its end, or keep one running and read
// what it prints as it goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/source_tree.h"

namespace vantaglide::testing {

using Environment = std::map<std::string, std::optional<std::string>>;  // nullopt = unset

// The built agent, from the VANTAGLIDE_HOST variable that CTest sets.
std::string host_binary();

class ChildProcess {
 public:
  // Starts `args[0]` (looked up in PATH) with the current environment changed by `env`.
  ChildProcess(std::vector<std::string> args, const Environment& env = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits until standard output (or error) holds `needle`; returns the whole line it is in.
  std::optional<std::string> wait_for_stdout(std::string_view needle,
                                             std::chrono::milliseconds timeout);
  std::optional<std::string> wait_for_stderr(std::string_view needle,
                                             std::chrono::milliseconds timeout);

  void send_signal(int signal);
  // Exit status, or 128 + signal number for a child killed by a signal; nullopt on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  std::string stdout_text();
  std::string stderr_text();
  int pid() const { return pid_; }

 private:
  struct Stream {
    int fd = -1;
    std::string text;
    bool closed = false;
    std::thread reader;
  };
  std::optional<std::string> wait_for(Stream& s, std::string_view needle,
                                      std::chrono::milliseconds timeout);
  void read_loop(Stream& s);

  int pid_ = -1;
  std::optional<int> status_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Stream out_, err_;
};

struct ProcessResult {
  int status;
  std::string out;
  std::string err;
};

// Runs a program to its end (killed after `timeout`, status then 137).
ProcessResult run_process(std::vector<std::string> args, const Environment& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace vantaglide::testing
