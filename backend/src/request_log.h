#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace nudo::backend {

// One line on standard error: UTC time, then the text. Lines from many threads never interleave.
void log_line(std::string_view text);

// "METHOD /path STATUS 12.3ms [note]"; the path is cut and stripped of control characters.
std::string request_log_text(std::string_view method, std::string_view path, int status,
                             std::chrono::steady_clock::duration duration, std::string_view note);

}  // namespace nudo::backend
