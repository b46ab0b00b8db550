#pragma once
// The identity that file transfers compare before every write to tell a file or directory
// from one put in its place.

#include "core/fs/stable_directory_guard.hpp"
#include "result.hpp"

#include <cstdint>
#include <sys/types.h>

namespace kelvarin::core {

// Kept 8-byte aligned: an identity rides in every planned item, and the type's natural 16-byte
// alignment padded each one from 41 to 64 bytes.
using ModifiedNanos [[gnu::aligned(8)]] = unsigned __int128;

struct Identity {
    dev_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t length = 0;
    ModifiedNanos modified_nanos = 0;   // since the Unix epoch; 0 for a time before it
    bool is_directory = false;
    bool operator==(const Identity&) const = default;
};
static_assert(sizeof(Identity) == 48);

// The pinned directory's identity as transfers record it (length 0); "不再是目录" when the
// descriptor no longer shows a directory.
Result<Identity> transfer_identity(const StableDirectoryGuard& guard);

}  // namespace kelvarin::core
