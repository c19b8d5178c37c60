// The allow-list store: the user's consent record of applications Nudo may look inside.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nudo/error.h"

namespace nudo {

inline constexpr std::string_view kAllowListFileName = "allowlist.json";

// The file's path inside the configuration directory, or inside "." when there is none.
std::filesystem::path allowlist_path(const std::optional<std::filesystem::path>& config_dir);

// Never fails: a missing, unreadable, non-UTF-8 or malformed file reads as the empty list.
std::vector<std::string> load_allowlist(const std::filesystem::path& path);

// Writes the list in its fixed pretty form, replacing the file atomically. Creates missing
// directories. The error carries the operating system's description.
[[nodiscard]] Status save_allowlist(const std::vector<std::string>& processes,
                                    const std::filesystem::path& path);

// True when an entry has the same byte length as name and matches it with ASCII letters
// compared without case; no other folding.
bool allowlist_contains(const std::vector<std::string>& processes, std::string_view name);

// Appends name unless an entry already matches, then rewrites the file in every case.
[[nodiscard]] Status allow_process(std::string_view name, const std::filesystem::path& path);

// The exact bytes save_allowlist writes.
std::string allowlist_file_text(const std::vector<std::string>& processes);

}  // namespace nudo
