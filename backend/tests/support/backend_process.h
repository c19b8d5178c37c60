#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nudo::backend::testing {

// The nudo-backend executable as a child process with `env` added to this process's
// environment; its standard error is read continuously (a full pipe would stall its logging).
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
  std::string log() const;

 private:
  void read_log();

  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  int exit_status_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable grew_;
  std::string log_;
  bool log_closed_ = false;
  std::thread reader_;
};

}  // namespace nudo::backend::testing
