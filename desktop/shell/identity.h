// Who the application is: fixed at build time.
#pragma once

namespace nudo::shell {

inline constexpr const char* kProductName = "Nudo";
inline constexpr const char* kVersion = "0.0.1";
inline constexpr const char* kDescription =
    "Nudo desktop overlay \u2014 the card-under-cursor idea, outside the editor";
// Names the per-user configuration folder ($XDG_CONFIG_HOME/<identifier>).
inline constexpr const char* kIdentifier = "dev.nudo.desktop";

inline constexpr const char* kFatalText = "error while running Nudo desktop overlay";
inline constexpr int kBuildFailureStatus = 101;
inline constexpr int kSetupFailureStatus = 1;

}  // namespace nudo::shell
