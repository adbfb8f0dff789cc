#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vantaglide::testing {
namespace {

std::vector<std::string> merged_environment(const Environment& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string_view::npos) env[std::string(entry.substr(0, eq))] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

std::string line_around(const std::string& text, std::size_t at) {
  auto begin = text.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  auto end = text.find('\n', at);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

std::string host_binary() {
  const char* path = std::getenv("VANTAGLIDE_HOST");
  return path != nullptr ? path : "build/vantaglide-host";
}

ChildProcess::ChildProcess(std::vector<std::string> args, const Environment& env) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_strings = merged_environment(env);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  }
  out_.fd = out_pipe[0];
  err_.fd = err_pipe[0];
  out_.reader = std::thread([this] { read_loop(out_); });
  err_.reader = std::thread([this] { read_loop(err_); });
}

ChildProcess::~ChildProcess() {
  if (!wait(std::chrono::milliseconds(0))) {
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  out_.reader.join();
  err_.reader.join();
  close(out_.fd);
  close(err_.fd);
}

void ChildProcess::read_loop(Stream& s) {
  char buffer[4096];
  for (;;) {
    auto n = read(s.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (n <= 0) {
      s.closed = true;
      changed_.notify_all();
      return;
    }
    s.text.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
}

std::optional<std::string> ChildProcess::wait_for(Stream& s, std::string_view needle,
                                                  std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::size_t at = std::string::npos;
  changed_.wait_for(lock, timeout, [&] {
    at = s.text.find(needle);
    return at != std::string::npos || s.closed;
  });
  at = s.text.find(needle);
  if (at == std::string::npos) return std::nullopt;
  return line_around(s.text, at);
}

std::optional<std::string> ChildProcess::wait_for_stdout(std::string_view needle,
                                                         std::chrono::milliseconds timeout) {
  return wait_for(out_, needle, timeout);
}

std::optional<std::string> ChildProcess::wait_for_stderr(std::string_view needle,
                                                         std::chrono::milliseconds timeout) {
  return wait_for(err_, needle, timeout);
}

void ChildProcess::send_signal(int signal) {
  if (!status_) kill(pid_, signal);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ChildProcess::stdout_text() {
  std::lock_guard lock(mutex_);
  return out_.text;
}

std::string ChildProcess::stderr_text() {
  std::lock_guard lock(mutex_);
  return err_.text;
}

ProcessResult run_process(std::vector<std::string> args, const Environment& env,
                          std::chrono::milliseconds timeout) {
  ChildProcess child(std::move(args), env);
  auto status = child.wait(timeout);
  if (!status) {
    child.send_signal(SIGKILL);
    status = child.wait(std::chrono::seconds(10)).value_or(137);
  }
  // Let the readers drain what the child wrote before it ended: both pipes close once it has
  // ended (bounded, in case a grandchild still holds them).
  child.wait_for_stdout("\x01never\x02", std::chrono::seconds(10));
  child.wait_for_stderr("\x01never\x02", std::chrono::seconds(10));
  return {*status, child.stdout_text(), child.stderr_text()};
}

}  // namespace vantaglide::testing
