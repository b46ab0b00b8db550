#pragma once
// The copied-files ledger: every file of a card that a finished copy put on all its destinations,
// keyed by card, path, size and modification time. Planning reads it to tell the user that
// files of a card were copied before. The first session that recorded a file keeps it.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store {

struct LedgerFile {
    std::string rel_path;               // relative to the card root
    std::uint64_t size = 0;
    std::int64_t mtime = 0;             // whole seconds since the epoch; 0 when unknown or earlier
    std::optional<std::string> xxh64;   // 16 lower-case hex digits
};

// Inserts every file not yet in the ledger, one statement each (no transaction: the files before
// a failure stay); the first failure is returned.
Result<void> record_files(Connection& connection, std::string_view card_id, std::string_view session_id,
                          std::string_view copied_at, const std::vector<LedgerFile>& files);

struct FileKey {
    std::string rel_path;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;             // whole seconds since the epoch; 0 when unknown or earlier
};

// A ledger key whose path is held elsewhere: a plan asks about every file of a card at once, and
// copying a hundred thousand paths only to ask about them doubles what the plan allocates.
struct FileKeyView {
    std::string_view rel_path;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;             // whole seconds since the epoch; 0 when unknown or earlier
};

// The indexes of `keys` that the ledger already holds for `card_id`, in ascending order. One
// statement is prepared and rebound per key; the first catalogue error is returned.
Result<std::vector<std::size_t>> known_files(Connection& connection, std::string_view card_id,
                                             std::span<const FileKeyView> keys);

// The first of `keys` that the ledger holds for `card_id`, with the digest it recorded of that
// file's content (none when that copy recorded none); nothing when it holds none of them.
struct KnownFile {
    std::size_t index = 0;
    std::optional<std::string> xxh64;
};
Result<std::optional<KnownFile>> first_known_file(Connection& connection, std::string_view card_id,
                                                  std::span<const FileKeyView> keys);

}  // namespace kelvarin::store
