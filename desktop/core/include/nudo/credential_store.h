// Where the Ask page keeps its sign-in record: the operating system's credential store, or memory
// for the run when no store answers. The record is opaque text to native code.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "nudo/error.h"

namespace nudo {

class CommandTable;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored record; nothing when none is stored or it cannot be read.
  virtual std::optional<std::string> load() = 0;
  virtual Status store(std::string_view record) = 0;
  // Succeeds when nothing is stored afterwards, also when nothing was stored before.
  virtual Status clear() = 0;
};

// Keeps the record for this run only: used when the system has no credential store, so that a
// session is never written anywhere in the clear.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> load() override {
    std::lock_guard lock(mutex_);
    return record_;
  }
  Status store(std::string_view record) override {
    std::lock_guard lock(mutex_);
    record_ = std::string(record);
    return {};
  }
  Status clear() override {
    std::lock_guard lock(mutex_);
    record_.reset();
    return {};
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> record_;
};

// `load_session` (result: the record or null), `store_session` (argument `record`: string) and
// `clear_session`, for the Ask page's sign-in.
void register_session_commands(CommandTable& table, CredentialStore& store);

}  // namespace nudo
