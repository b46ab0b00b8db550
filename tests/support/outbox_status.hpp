#pragma once
// Reads a notification outbox row's status from a program's catalogue while the program runs.

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvarin::testing {

// The status of the row keyed `event_key` in the catalogue under `data_directory`, or "" when
// the catalogue or the row cannot be read yet.
std::string outbox_status(const std::filesystem::path& data_directory, std::string_view event_key);

// Waits up to 30 s for the row to reach `status` (the program posts asynchronously); answers the
// status it last read.
std::string wait_for_outbox_status(const std::filesystem::path& data_directory, std::string_view event_key,
                                   std::string_view status);

}  // namespace kelvarin::testing
