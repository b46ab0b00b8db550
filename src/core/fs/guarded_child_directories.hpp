#pragma once
// Directories beneath a pinned directory, opened or created through its descriptor so that a
// link or a swapped directory on the way is refused rather than followed. Each answers a guard
// of its own for the child.

#include "core/fs/parent_flush.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "result.hpp"

#include <string_view>

namespace kelvarin::core {

// Walks `rel` (plain names separated by '/'; doubled separators and "." are dropped, anything
// else is "传输目录相对路径无效") down from the guard's descriptor without following links.
// An empty `rel` gives a second guard of the same directory, on a descriptor of its own.
Result<StableDirectoryGuard> open_descendant_directory(const StableDirectoryGuard& guard, std::string_view rel,
                                                       std::string_view label);

// The same walk, making each folder of `rel` that is missing (flushed into its parent before the
// walk goes on, so nothing is ever put in a folder that a power cut could take away) and taking one
// that someone else makes meanwhile as found. For the folders above a planned place, which a plan
// names in its paths but does not list: a category folder of a project that was never made.
Result<StableDirectoryGuard> open_or_make_descendant_directory(const StableDirectoryGuard& guard,
                                                               std::string_view rel, std::string_view label);

// Creates `name` (one plain name, else "传输目录名称无效") as a new directory, flushes the
// parent as `flush` says and answers its guard, labelled "新建传输目录". An existing entry of
// that name is the Io error EEXIST: a transfer destination must be new. The parent's path is
// proven as `proof` says, and the new child as `child_proof` says after that.
Result<StableDirectoryGuard> create_child_directory(const StableDirectoryGuard& guard, std::string_view name,
                                                    ParentFlush flush,
                                                    ParentProof proof = ParentProof::BeforeAndAfter,
                                                    ChildProof child_proof = ChildProof::ByName);

// The metadata directory `name` beneath an owned root, created with mode 0700 when missing (an
// existing one is accepted) and made durable in the guard's directory. SMB shares are refused.
Result<StableDirectoryGuard> acquire_child_directory_at_guard(const StableDirectoryGuard& guard,
                                                              std::string_view name, std::string_view label);

}  // namespace kelvarin::core
