#pragma once
// The program was published earlier under another identifier, whose data directory lies beside
// the current one (~/.local/share/com.kelvarin.app next to ~/.local/share/com.kelvarin.desktop).
// Only the current identifier takes that data over and guards against the earlier build.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kelvarin::store::legacy {

inline constexpr std::string_view kCurrentIdentifier = "com.kelvarin.desktop";
inline constexpr std::string_view kEarlierIdentifier = "com.kelvarin.app";

// The earlier identifier's data directory: the sibling of `data_directory` named after it.
// Nothing when `data_directory` has no parent or already is that directory.
std::optional<std::filesystem::path> earlier_data_directory(const std::filesystem::path& data_directory);

}  // namespace kelvarin::store::legacy
