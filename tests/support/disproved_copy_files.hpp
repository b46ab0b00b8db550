#pragma once
// The files a road's test of a copy proven wrong makes and changes (for the table of
// disproved_copy_table.hpp): sources of random bytes, one byte of a copy changed as a bad cable,
// disk or reader changes it, and the name a copy of the source takes beside a file it may not replace.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvarin::testing {

// Writes each of `names` below `folder` (folders made as needed) with about 50 KiB of bytes drawn from
// `seed`.
void write_random_files(const std::filesystem::path& folder, std::initializer_list<std::string_view> names,
                        unsigned seed);

// Changes one byte in the middle of `file`, keeping its size and modification time; answers its
// bytes now.
std::string change_one_byte(const std::filesystem::path& file, char with);

// The name a copy takes beside a file it may not replace: "A005.MOV" -> "A005_conflict-1.MOV".
std::filesystem::path conflict_name(const std::filesystem::path& file);

}  // namespace kelvarin::testing
