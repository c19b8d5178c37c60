/*
 * Writes timestamped lines to standard error and formats each request as a single line with
 * sanitized method and path.
 */
#include "request_log.h"

#include <cstdio>
#include <ctime>

namespace nudo::backend {
namespace {

constexpr size_t kMaxLoggedPath = 200;

std::string printable(std::string_view text, size_t max_length) {
  std::string out;
  out.reserve(std::min(text.size(), max_length));
  for (char c : text.substr(0, max_length)) {
    const auto byte = static_cast<unsigned char>(c);
    // Spaces, control bytes and non-ASCII bytes become '?', so a path can neither break the line
    // nor shift the fields after it.
    out.push_back(byte < 0x21 || byte > 0x7E ? '?' : c);
  }
  return out;
}

}  // namespace

void log_line(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  // The stamp and its trailing space take 21 characters, well within the 32-byte buffer.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc);
  std::string line = stamp;
  line.append(text);
  line.push_back('\n');
  // The whole line goes out in one call, which keeps lines from different threads whole.
  std::fwrite(line.data(), 1, line.size(), stderr);  // stdio locks the stream per call
}

std::string request_log_text(std::string_view method, std::string_view path, int status,
                             std::chrono::steady_clock::duration duration, std::string_view note) {
  char timing[32];
  std::snprintf(timing, sizeof timing, " %d %.1fms", status,
                std::chrono::duration<double, std::milli>(duration).count());
  // The method is cut to 16 characters and the path to kMaxLoggedPath, 200.
  std::string text = printable(method, 16) + " " + printable(path, kMaxLoggedPath) + timing;
  if (!note.empty()) text += " (" + std::string(note) + ")";
  return text;
}

}  // namespace nudo::backend
