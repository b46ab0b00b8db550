#pragma once
// Whether a file still stands at a proof's place. A failed copy's recovery check names such a file
// rather than telling the destination clear: it is no unfinished write, yet the name does not hold
// the source's bytes.

#include "result.hpp"

#include <filesystem>
#include <string_view>

namespace kelvarin::core::disproved {

// True while a file (not a folder or a link) stands at `rel_path` beneath `root`; an answer within
// the storage deadline or the error naming the storage that did not give one. Its bytes are not
// read: the run that meets it proves them before it moves anything, and a file may be many
// gigabytes.
Result<bool> stands_at(const std::filesystem::path& root, std::string_view rel_path);

}  // namespace kelvarin::core::disproved
