#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "url.h"

namespace nudo::backend {

struct Settings {
  std::string listen_address = "127.0.0.1";
  unsigned short port = 8787;  // 0 picks a free port
  std::vector<std::string> allowed_origins{"nudo://localhost"};
  unsigned threads = 0;  // 0: one per core
  size_t max_body_bytes = 12 * 1024 * 1024;

  std::optional<Url> model_url;  // unset: POST /suggest answers 503
  std::string model_name;
  std::string model_api_key;
  std::chrono::milliseconds model_connect_timeout{10'000};
  std::chrono::milliseconds model_timeout{90'000};

  std::optional<Url> auth_url;  // the Supabase project: published keys and the admin interface
  std::string jwt_secret;
  std::string service_key;

  unsigned rate_per_user = 20;  // requests a minute; 0 turns the limit off
  unsigned rate_per_address = 60;

  bool auth_enabled() const { return auth_url.has_value() || !jwt_secret.empty(); }
};

struct SettingsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Looks an environment variable up; empty when unset.
using EnvironmentLookup = std::function<std::string(const std::string& name)>;

enum class ParseOutcome { kRun, kHelp };

// Flags win over environment variables. Throws SettingsError with a message fit for the console.
ParseOutcome parse_settings(int argc, const char* const* argv, const EnvironmentLookup& env,
                            Settings& settings);

std::string settings_help();

// One line for the start-up log; never includes a secret.
std::string describe_settings(const Settings& settings);

}  // namespace nudo::backend
