#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace nudo::backend::testing {

// The nudo-backend executable as a child process with `env` added to this process's
// environment; its standard error is captured.
class BackendProcess {
 public:
  BackendProcess(const std::string& executable, std::vector<std::string> args,
                 const std::vector<std::string>& env);
  ~BackendProcess();

  // Reads standard error until `pattern` matches or the process ends; returns the first group.
  std::string wait_for(const std::string& pattern);
  int wait_exit();
  void signal(int number);
  pid_t pid() const { return pid_; }
  const std::string& log() const { return log_; }

 private:
  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  int exit_status_ = -1;
  std::string log_;
};

}  // namespace nudo::backend::testing
