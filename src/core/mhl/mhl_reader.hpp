#pragma once
// Reading a Media Hash List back as proof, and re-hashing what it lists. The reader is
// deliberately tolerant: it looks only at the hash blocks and, in each, at the file, size and
// xxhash64be elements, so lists written by other tools read as well as our own.

#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.hpp"

namespace kelvarin::core::mhl {

struct MhlCheckEntry {
    std::string file;     // unescaped, "/"-separated, guaranteed to stay beneath its root
    std::uint64_t size = 0;
    std::uint64_t xxh64 = 0;
    bool operator==(const MhlCheckEntry&) const = default;
};

struct MhlIssue {
    std::string path;
    std::string message;
    bool operator==(const MhlIssue&) const = default;
};

// The entries of the list in file order; the first malformed block refuses the whole list. The
// reader must be a regular file of at most kMaxMhlBytes. `list_folder` is the "/"-separated
// folder that holds the list below the root its entries are checked against (empty for a list at
// the root): a list in a reports folder names its files from there, climbing out with leading
// "../" (as the card-copy lists do). Entries come back relative to the root; one that would
// leave the root is refused.
Result<std::vector<MhlCheckEntry>> read_mhl_entries(platform::UniqueFd reader, std::string_view list_folder = {});

// The untrimmed text between the first <name> of `block` and the first </name> after it.
std::optional<std::string_view> tag_text(std::string_view block, std::string_view name);

class ProvenDigests;

// Re-checks every entry beneath `root`: presence, type, size and content. Every problem is an
// issue and the pass goes on; the error side is never produced. With `proven`, the digests of
// `root`'s files that the task already read there stand for files not changed since, and what is
// read now joins them.
Result<std::vector<MhlIssue>> verify_entries(const std::filesystem::path& root, std::vector<MhlCheckEntry> entries,
                                             ProvenDigests* proven = nullptr);

}  // namespace kelvarin::core::mhl
