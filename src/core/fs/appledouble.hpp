#pragma once
// Recognition of the AppleDouble companions ("._" + name) that macOS writes beside files on
// volumes without extended attributes, so that they do not count as user content when the
// application judges whether a directory holds anything of the user's. Recognition never fails
// for malformed content: such a file is simply not a companion, counts as user content, and
// the caller stops.
//
// Layout, big-endian: magic 00 05 16 07, version 00 02 00 00, 16 bytes of filler, a 16-bit
// entry count n >= 1, then n entries of (id, offset, length), 32 bits each.

#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core {

// True when every entry has a fresh nonzero id and a nonempty range that starts after the entry
// table, lies inside the buffer and overlaps no earlier entry.
bool has_valid_appledouble_structure(std::string_view bytes);

// True when `name` in the directory open at `dir` is a regular file of 26 to 65536 bytes with a
// valid structure; judged by a no-follow look and again on the opened file. A missing entry is
// an Io error.
Result<bool> safe_appledouble_at_open_directory(int dir, std::string_view name);

// True when the file `name` beneath `root` is present and valid (links refused on the way).
Result<bool> valid_appledouble_beneath(const std::filesystem::path& root, std::string_view name);

// True when `name` is exactly "._.kelvarin", the root's `.kelvarin` exists beside it as a
// directory or file, and the companion is valid.
Result<bool> is_valid_root_metadata_appledouble(const std::filesystem::path& root, std::string_view name);

// The name a companion belongs to: the rest of a UTF-8 name after a leading "._", or nullopt.
std::optional<std::string> appledouble_target_name(std::string_view name);

}  // namespace kelvarin::core
