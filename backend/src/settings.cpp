/*
 * Builds Settings from command-line flags and environment variables, both driven by one table of
 * options that also produces the --help text. parse_settings reads the flags, then for each table
 * entry applies the flag if given, otherwise the environment variable if non-empty. apply converts
 * and range-checks the text, and settings not given keep whatever the caller's Settings held. Only
 * after all options are applied does check_consistency reject combinations that cannot work. Every
 * error is thrown as SettingsError with a message naming the flag.
 */
#include "settings.h"

#include <boost/program_options.hpp>
#include <sstream>

namespace nudo::backend {
namespace {

namespace po = boost::program_options;

// Pairs a flag with its environment variable and help text; the flag doubles as the name that
// apply branches on.
struct Option {
  const char* flag;
  const char* env;
  const char* help;
};

// Every setting, in the order --help lists them.
constexpr Option kOptions[] = {
    {"listen", "NUDO_LISTEN", "address to listen on (default 127.0.0.1)"},
    {"port", "NUDO_PORT", "port to listen on (default 8787; 0 picks a free one)"},
    {"allowed-origins", "NUDO_ALLOWED_ORIGINS",
     "comma-separated origins allowed to call from a browser (default nudo://localhost)"},
    {"threads", "NUDO_THREADS", "worker threads (default: one per core)"},
    {"max-body-bytes", "NUDO_MAX_BODY_BYTES",
     "largest request body accepted, screenshot included (default 12582912)"},
    {"model-url", "NUDO_MODEL_URL",
     "base address of an OpenAI-compatible API, e.g. http://127.0.0.1:11434/v1 "
     "(unset: /suggest answers 503)"},
    {"model", "NUDO_MODEL", "model name sent to that API (required with --model-url)"},
    {"model-api-key", "NUDO_MODEL_API_KEY",
     "bearer key for that API (secret; prefer the variable)"},
    {"model-connect-timeout-ms", "NUDO_MODEL_CONNECT_TIMEOUT_MS",
     "time allowed to connect to the model (default 10000)"},
    {"model-timeout-ms", "NUDO_MODEL_TIMEOUT_MS",
     "time allowed for a whole model call (default 90000)"},
    {"auth-url", "NUDO_AUTH_URL",
     "Supabase project address, e.g. https://abc.supabase.co; turns sign-in checks on and "
     "enables tokens signed with the project's published keys and account removal"},
    {"jwt-secret", "NUDO_JWT_SECRET",
     "the project's JWT secret for HS256 tokens; turns sign-in checks on (secret; prefer the "
     "variable)"},
    {"service-key", "NUDO_SERVICE_KEY",
     "the project's service-role key, used only to remove accounts (secret; prefer the variable)"},
    {"rate-per-user", "NUDO_RATE_PER_USER",
     "requests a minute per signed-in user (default 20; 0 = no limit)"},
    {"rate-per-address", "NUDO_RATE_PER_ADDRESS",
     "requests a minute per client address (default 60; 0 = no limit)"},
};

// Each option takes one string value, which apply converts later. Its help text ends with the
// variable name in brackets, e.g. "... [NUDO_PORT]".
po::options_description describe_options() {
  po::options_description options("Settings (flag, or the environment variable in brackets)");
  options.add_options()("help,h", "show this help and exit");
  for (const auto& option : kOptions) {
    const std::string help = std::string(option.help) + " [" + option.env + "]";
    options.add_options()(option.flag, po::value<std::string>(), help.c_str());
  }
  return options;
}

// Accepts only digits that fill the whole text and stay within max. "80x" stops at 2 of 3
// characters and is refused, and so is "70000" for the port, which exceeds 65535. "-1" is caught
// by the sign check, since stoul would wrap it to a huge value. Empty or overflowing text makes
// stoul throw, which leads to the same error.
unsigned long parse_number(const std::string& name, const std::string& text, unsigned long max) {
  size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || text[0] == '-' || value > max) {
    throw SettingsError("--" + name + " must be a whole number from 0 to " + std::to_string(max) +
                        ", not \"" + text + "\"");
  }
  return value;
}

// parse_url returns nothing for text it can't read, and that becomes a settings error here.
Url parse_address(const std::string& name, const std::string& text) {
  auto url = parse_url(text);
  if (!url) throw SettingsError("--" + name + " must be an http:// or https:// address");
  return *url;
}

// Splits on commas, trims spaces from each item and drops blank ones. So "a, ,b" gives {"a","b"},
// and an all-blank value gives an empty list, which check_consistency then refuses.
std::vector<std::string> split_origins(const std::string& text) {
  std::vector<std::string> origins;
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, ',');) {
    const auto begin = item.find_first_not_of(' ');
    const auto end = item.find_last_not_of(' ');
    if (begin != std::string::npos) origins.push_back(item.substr(begin, end - begin + 1));
  }
  return origins;
}

// Each flag in kOptions has a branch here. The casts happen only after parse_number has bounded
// the value, so they never truncate. An empty model or auth URL leaves that address unset; only a
// flag can pass one, since empty variables are skipped.
void apply(const std::string& name, const std::string& value, Settings& s) {
  using std::chrono::milliseconds;
  if (name == "listen")
    s.listen_address = value;
  else if (name == "port")
    s.port = static_cast<unsigned short>(parse_number(name, value, 65535));
  else if (name == "allowed-origins")
    s.allowed_origins = split_origins(value);
  else if (name == "threads")
    s.threads = static_cast<unsigned>(parse_number(name, value, 256));
  else if (name == "max-body-bytes")
    s.max_body_bytes = parse_number(name, value, 1ul << 30);
  else if (name == "model-url")
    s.model_url = value.empty() ? std::nullopt : std::optional(parse_address(name, value));
  else if (name == "model")
    s.model_name = value;
  else if (name == "model-api-key")
    s.model_api_key = value;
  else if (name == "model-connect-timeout-ms")
    s.model_connect_timeout = milliseconds(parse_number(name, value, 600'000));
  else if (name == "model-timeout-ms")
    s.model_timeout = milliseconds(parse_number(name, value, 3'600'000));
  else if (name == "auth-url")
    s.auth_url = value.empty() ? std::nullopt : std::optional(parse_address(name, value));
  else if (name == "jwt-secret")
    s.jwt_secret = value;
  else if (name == "service-key")
    s.service_key = value;
  else if (name == "rate-per-user")
    s.rate_per_user = static_cast<unsigned>(parse_number(name, value, 1'000'000));
  else if (name == "rate-per-address")
    s.rate_per_address = static_cast<unsigned>(parse_number(name, value, 1'000'000));
}

// Runs after every option is applied, so the order of the flags does not matter. Rate limits of 0
// are allowed and mean no limit; timeouts of 0 are not.
void check_consistency(const Settings& s) {
  if (s.model_url && s.model_name.empty()) throw SettingsError("--model-url needs --model");
  if (!s.service_key.empty() && !s.auth_url) throw SettingsError("--service-key needs --auth-url");
  if (s.allowed_origins.empty()) throw SettingsError("--allowed-origins names no origin");
  if (s.model_timeout.count() == 0 || s.model_connect_timeout.count() == 0) {
    throw SettingsError("model timeouts must be above 0");
  }
}

}  // namespace

ParseOutcome parse_settings(int argc, const char* const* argv, const EnvironmentLookup& env,
                            Settings& settings) {
  const auto options = describe_options();
  po::variables_map values;
  try {
    // Unknown flags and malformed values reported by Boost become SettingsError, so the caller
    // handles one exception type.
    po::store(po::command_line_parser(argc, argv).options(options).run(), values);
  } catch (const po::error& error) {
    throw SettingsError(error.what());
  }
  // --help returns before any value is applied or checked, so it works even alongside bad
  // settings.
  if (values.count("help")) return ParseOutcome::kHelp;
  for (const auto& option : kOptions) {
    if (values.count(option.flag)) {
      apply(option.flag, values[option.flag].as<std::string>(), settings);
    } else if (const std::string from_env = env(option.env); !from_env.empty()) {
      apply(option.flag, from_env, settings);
    }
  }
  check_consistency(settings);
  return ParseOutcome::kRun;
}

// The text first says which settings switch the endpoints on, then lists every option.
std::string settings_help() {
  std::ostringstream out;
  out << "nudo-backend: the Nudo backend service (POST /suggest, DELETE /account).\n\n"
         "Without --model-url, /suggest answers 503. Without --auth-url and --jwt-secret,\n"
         "requests need no sign-in (the local development backend).\n\n"
      << describe_options();
  return out.str();
}

// Shows the model's scheme, host and path but not its key. Account removal shows as on whenever a
// service key is set.
std::string describe_settings(const Settings& s) {
  std::ostringstream out;
  out << "model: "
      << (s.model_url ? s.model_name + " at " + (s.model_url->tls ? "https://" : "http://") +
                            s.model_url->host_header() + s.model_url->path
                      : std::string("none"))
      << "; sign-in checks: " << (s.auth_enabled() ? "on" : "off")
      << "; account removal: " << (!s.service_key.empty() ? "on" : "off") << "; origins:";
  for (const auto& origin : s.allowed_origins) out << ' ' << origin;
  return out.str();
}

}  // namespace nudo::backend
