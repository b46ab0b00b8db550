#pragma once
// The recovery record of an owner marker installed by exclusive create (volumes that cannot
// rename without replacing, such as exFAT). The marker's final name is created exclusively and
// its content written in place; the extended attribute "com.kelvarin.owner-state" on the marker
// file records which owner is being installed, the size and xxHash64 of the content that owner
// produces, and whether the write finished. A marker left half-written by a crash can thus be
// recognised as an unfinished install of a given owner and completed; anything else is refused
// and left for manual handling.
//
// Every decision that deletes or rewrites a file is preceded by a comparison of the name's
// device and inode with those of the descriptor held, so a file someone else put in place is
// never touched.

#include "core/ownership/owner_identity.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "platform/files/file_calls.hpp"
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::core {

inline constexpr std::string_view kOwnerStateAttribute = "com.kelvarin.owner-state";

enum class OwnerExclusivePhase : std::uint8_t {
    Writing = 0,    // created; the content may be missing or incomplete
    Complete = 1,   // the content was written in full and flushed
};

struct OwnerExclusiveState {
    static constexpr std::uint32_t kSchemaVersion = 2;

    std::uint32_t schema_version = kSchemaVersion;
    std::string token;             // a UUID v4 drawn for this install
    ProjectOwner owner;
    std::uint64_t content_size = 0;
    std::uint64_t content_xxh64 = 0;   // stored as a decimal JSON number
    OwnerExclusivePhase phase = OwnerExclusivePhase::Writing;

    bool operator==(const OwnerExclusiveState&) const = default;
};

// A new record in phase Writing for installing `owner`, whose marker content is `bytes`.
OwnerExclusiveState owner_exclusive_state(const ProjectOwner& owner, std::string_view bytes);

// The record as compact JSON (keys schemaVersion, token, owner, contentSize, contentXxh64,
// phase), and back. Parsing refuses anything but that object (the Json error is the caller's).
Result<std::string> owner_exclusive_state_json(const OwnerExclusiveState& record);
Result<OwnerExclusiveState> parse_owner_exclusive_state(std::string_view text);

// Writes the record onto the open marker file (Create when first written, Replace when it moves
// to Complete).
Result<void> set_owner_exclusive_state(int file, const OwnerExclusiveState& record, platform::XattrMode mode);

// The record on the open marker file, or nullopt when it has none. Values of 4097 bytes or more
// and unparsable ones are refused; the fields are not judged here.
Result<std::optional<OwnerExclusiveState>> read_owner_exclusive_state(int file);

// True when the record is a well-formed record of installing `owner` with content `bytes`
// (whatever its phase).
bool owner_exclusive_state_matches(const OwnerExclusiveState& record, const ProjectOwner& owner,
                                   std::string_view bytes);

// Finishes an exclusive install on the open marker `file`, named `name` in the metadata
// directory `metadata`: a Complete record is verified against the content; a Writing one has its
// content rewritten, flushed and the record moved to Complete, then read back. Ends with a
// revalidation of the guard.
Result<void> complete_owner_marker_on_open_file(const StableDirectoryGuard& guard, int metadata,
                                                const std::string& name, int file, OwnerExclusiveState record,
                                                const ProjectOwner& owner, std::string_view bytes);

// The content of an open marker file (a regular file of at most 4096 bytes), read from its start.
Result<std::string> read_owner_bytes_from_open_file(int file);

// True when `name` in `metadata` is still the open `file` (same device and inode); false when
// the name is gone.
Result<bool> owner_temp_matches_open_file(int metadata, const std::string& name, int file);

// Removes `name` from `metadata` only while it is the open `file`; a missing name or another
// file there is left alone and the call succeeds.
Result<void> remove_open_owner_temp(int metadata, const std::string& name, int file);

}  // namespace kelvarin::core
