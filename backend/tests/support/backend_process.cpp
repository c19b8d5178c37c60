#include "backend_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

extern char** environ;

namespace nudo::backend::testing {

BackendProcess::BackendProcess(const std::string& executable, std::vector<std::string> args,
                               const std::vector<std::string>& env) {
  int pipe_fds[2];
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
  const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  stderr_fd_ = pipe_fds[0];
  if (failed) throw std::runtime_error("cannot start " + executable);
}

BackendProcess::~BackendProcess() {
  if (pid_ > 0 && exit_status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(stderr_fd_);
}

std::string BackendProcess::wait_for(const std::string& pattern) {
  const std::regex expression(pattern);
  for (;;) {
    std::smatch match;
    if (std::regex_search(log_, match, expression)) {
      return match.size() > 1 ? match[1].str() : match[0].str();
    }
    pollfd readable{stderr_fd_, POLLIN, 0};
    if (poll(&readable, 1, 20'000) <= 0) return {};
    char chunk[4096];
    const ssize_t got = read(stderr_fd_, chunk, sizeof chunk);
    if (got <= 0) return {};
    log_.append(chunk, static_cast<size_t>(got));
  }
}

int BackendProcess::wait_exit() {
  int status = 0;
  waitpid(pid_, &status, 0);
  wait_for("$^never");  // drain what is left of the log
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_status_;
}

void BackendProcess::signal(int number) { kill(pid_, number); }

}  // namespace nudo::backend::testing
