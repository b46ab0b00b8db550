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

}  // namespace kelvarin::shell
