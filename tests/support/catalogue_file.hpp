#pragma once
// The catalogue file of a program a test runs, read and edited through a connection of the test's
// own, as another tool (or a damaged disk) leaves it: beside the running program to read it, with the
// program stopped to change it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::testing {

// The first column of every row of `sql`, in order, as text to show (NULL as "").
std::vector<std::string> catalogue_rows(const std::filesystem::path& catalogue, std::string_view sql);

// Runs `sql` on the catalogue; a failure fails the test.
void edit_catalogue(const std::filesystem::path& catalogue, std::string_view sql);

}  // namespace kelvarin::testing
