/*
 * Reads, writes and searches the allow-list file of process names. load_allowlist reads the file
 * and parses it through allowlist_from_json; save_allowlist writes a pretty-printed JSON object to
 * a uniquely named file beside the target and renames it into place; allow_process chains load, a
 * membership check and save. Names are compared with only ASCII letters folded, so entries
 * differing only in case count as one. Read or parse failures are never reported; they read as an
 * empty list.
 */
#include "nudo/allowlist.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "nudo/records.h"

namespace nudo {
namespace {

namespace fs = std::filesystem;

// Compact output (indent -1) with ensure_ascii off, so non-ASCII names stay as UTF-8; the replace
// handler turns invalid UTF-8 bytes into U+FFFD instead of throwing.
std::string json_string(const std::string& value) {
  return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only 'A'..'Z' are folded (adding 32 gives 'a'..'z'); every other byte, including each byte of a
// multibyte UTF-8 character, must match exactly. For example "Code.EXE" matches "code.exe".
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A name beside the target that no other writer picks, so the rename is the only visible step.
fs::path temporary_sibling(const fs::path& path) {
  // The counter keeps names distinct within this process even if two random draws repeat; the
  // per-thread random value keeps names from different processes apart.
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::ostringstream name;
  name << '.' << path.filename().string() << '.' << std::hex << random() << '.' << counter++
       << ".tmp";
  return path.parent_path() / name.str();
}

std::string system_error_text(int error) { return std::generic_category().message(error); }

// errno is read right after the stream fails; when it is zero, EIO is reported so the message is
// never the text for "no error". Both flush and close are checked, since a full disk may surface
// at either.
Status write_whole_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Status::failure(system_error_text(errno));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.flush();
  if (!out) return Status::failure(system_error_text(errno ? errno : EIO));
  out.close();
  if (!out) return Status::failure(system_error_text(errno ? errno : EIO));
  return {};
}

// bad() separates a real read error from the normal end of file that ends the iterator copy.
std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  try {
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::ios_base::failure&) {  // for example a folder where the file should be
    return std::nullopt;
  }
}

}  // namespace

// An absent or empty configuration directory falls back to the current directory.
fs::path allowlist_path(const std::optional<fs::path>& config_dir) {
  return (config_dir && !config_dir->empty() ? *config_dir : fs::path(".")) /
         std::string(kAllowListFileName);
}

// A missing file, an unreadable one and malformed JSON all give an empty list, so callers cannot
// tell them from a list saved empty.
std::vector<std::string> load_allowlist(const fs::path& path) {
  const auto text = read_whole_file(path);
  if (!text) return {};
  auto list = allowlist_from_json(*text);
  return list ? std::move(list->processes) : std::vector<std::string>{};
}

// Built by hand for a stable, readable layout: {"a.exe"} becomes a "processes" array with "a.exe"
// on its own line indented four spaces, closing brackets indented two and zero; an empty list
// stays "[]" on the key's line. No trailing newline.
std::string allowlist_file_text(const std::vector<std::string>& processes) {
  std::string text = "{\n  \"processes\": ";
  if (processes.empty()) {
    text += "[]";
  } else {
    text += '[';
    for (std::size_t i = 0; i < processes.size(); ++i) {
      text += "\n    ";
      text += json_string(processes[i]);
      if (i + 1 < processes.size()) text += ',';
    }
    text += "\n  ]";
  }
  text += "\n}";
  return text;
}

// Written to a sibling file and renamed over the old one, so a crash or a full disk never
// leaves a half-written list and readers see either the old file or the new one.
Status save_allowlist(const std::vector<std::string>& processes, const fs::path& path) {
  std::error_code error;
  if (path.has_parent_path()) {
    // Succeeds without error when the directory already exists.
    fs::create_directories(path.parent_path(), error);
    if (error) return Status::failure(error.message());
  }
  const fs::path temporary = temporary_sibling(path);
  if (Status written = write_whole_file(temporary, allowlist_file_text(processes)); !written) {
    // The temporary file is removed with its error ignored; the write failure is what is returned.
    fs::remove(temporary, error);
    return written;
  }
  fs::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return Status::failure(error.message());
  }
  return {};
}

bool allowlist_contains(const std::vector<std::string>& processes, std::string_view name) {
  for (const auto& entry : processes) {
    if (equal_ignoring_ascii_case(entry, name)) return true;
  }
  return false;
}

// A name already present in any ASCII case is not added again, and the stored spelling is kept;
// the file is still rewritten in the standard layout.
Status allow_process(std::string_view name, const fs::path& path) {
  auto processes = load_allowlist(path);
  if (!allowlist_contains(processes, name)) processes.emplace_back(name);
  return save_allowlist(processes, path);
}

}  // namespace nudo
