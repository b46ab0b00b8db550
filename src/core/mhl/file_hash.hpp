#pragma once
// Plain whole-file xxHash64 (seed 0), for re-checking manifests and for comparing a file that
// already exists at a destination with its source.

#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <cstdint>
#include <filesystem>

namespace kelvarin::core::mhl {

// Hashes from the descriptor's position to the end and closes it. Any read error, an
// interruption included, ends the hash with that error.
Result<std::uint64_t> xxh64_of_reader(platform::UniqueFd file);

// Opens `path` (following links: the caller trusts it) and hashes it.
Result<std::uint64_t> xxh64_of_file(const std::filesystem::path& path);

}  // namespace kelvarin::core::mhl
