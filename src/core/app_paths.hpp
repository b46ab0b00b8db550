#pragma once
// Where the application keeps its data: $XDG_DATA_HOME/<identifier>, or
// ~/.local/share/<identifier> when XDG_DATA_HOME is unset or not absolute.

#include "result.hpp"

#include <filesystem>
#include <string_view>

namespace kelvarin::core {

Result<std::filesystem::path> app_data_directory(std::string_view identifier);
// HOME, required: the data directory and the user's files are found from it.
Result<std::filesystem::path> home_directory();
// Where a file the user saves goes when no dialog asks where (the program runs without a window):
// the user's download folder as the desktop names it (xdg-user-dirs) when it is a folder, else HOME.
// A bare file name would be written wherever the program happens to run, and is refused.
Result<std::filesystem::path> save_folder();

}  // namespace kelvarin::core
