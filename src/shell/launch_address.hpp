#pragma once
// Without a window the user opens the page in a browser: the launch address goes to standard
// output and to a file only the user can read ("launch-address" in the data directory), since
// it carries the secret that grants the page's session.

#include "result.hpp"

#include <filesystem>
#include <string_view>

namespace kelvarin::shell {

inline constexpr std::string_view kLaunchAddressFile = "launch-address";

Result<void> announce_launch_address(const std::filesystem::path& data_directory, std::string_view address);

// Whether `text` is exactly "http://127.0.0.1:<port>/launch?secret=<64 hex digits>".
bool is_launch_address(std::string_view text);

}  // namespace kelvarin::shell
