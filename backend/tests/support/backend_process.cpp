/*
 * Starts the backend executable as a child with posix_spawn, its standard error pointed into a
 * pipe. A reader thread drains the pipe into log_ under mutex_ and signals grew_ after each chunk
 * and at end of file; wait_for and wait_exit wait on that condition, and the destructor kills a
 * child still running before joining the reader.
 */
#include "backend_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace nudo::backend::testing {

BackendProcess::BackendProcess(const std::string& executable, std::vector<std::string> args,
                               const std::vector<std::string>& env) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 copy on standard error does not
  // carry the flag, so only that one stays open there.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  args.insert(args.begin(), executable);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment(env);
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // posix_spawn does no PATH search, so executable must be a path.
  const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end lets the reader see end of file once the child is gone.
  close(pipe_fds[1]);
  stderr_fd_ = pipe_fds[0];
  if (failed) {
    close(stderr_fd_);
    throw std::runtime_error("cannot start " + executable);
  }
  reader_ = std::thread([this] { read_log(); });
}

void BackendProcess::read_log() {
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(stderr_fd_, chunk, sizeof chunk);
    std::lock_guard lock(mutex_);
    if (got <= 0) {
      log_closed_ = true;
      grew_.notify_all();
      return;
    }
    log_.append(chunk, static_cast<size_t>(got));
    grew_.notify_all();
  }
}

std::string BackendProcess::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

BackendProcess::~BackendProcess() {
  // A child never waited on is killed and reaped so the pipe closes and reader_ can finish.
  if (pid_ > 0 && exit_status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  reader_.join();  // the pipe closes when the process is gone
  close(stderr_fd_);
}

std::string BackendProcess::wait_for(const std::string& pattern) {
  const std::regex expression(pattern);
  std::unique_lock lock(mutex_);
  std::smatch match;
  // The wait also ends when the log closes, so a dead process does not cost the full 20 seconds.
  const bool found = grew_.wait_for(lock, std::chrono::seconds(20), [&] {
    return std::regex_search(log_, match, expression) || log_closed_;
  });
  if (!found || match.empty()) return {};
  return match.size() > 1 ? match[1].str() : match[0].str();
}

int BackendProcess::wait_exit() {
  int status = 0;
  waitpid(pid_, &status, 0);
  {
    std::unique_lock lock(mutex_);  // the rest of the log
    grew_.wait_for(lock, std::chrono::seconds(20), [&] { return log_closed_; });
  }
  // A child ended by a signal reports 128 plus the signal number.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_status_;
}

void BackendProcess::signal(int number) { kill(pid_, number); }

}  // namespace nudo::backend::testing
