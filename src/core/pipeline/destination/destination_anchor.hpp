#pragma once
// The pinned form of a destination root. A destination that does not exist yet is pinned
// through its nearest existing ancestor (the fixed root); everything a writer does happens
// beneath that directory's descriptor, so a directory swapped into the path is never followed.

#include "core/fs/stable_directory_guard.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kelvarin::core::pipeline {

struct DestinationAnchor {
    std::filesystem::path fixed_root;             // the pinned directory
    std::filesystem::path relative;               // the destination root below it; plain names only
    std::shared_ptr<const StableDirectoryGuard> guard;

    // `below_root` (names below the destination root, "/"-joined) as the path below the fixed root
    // in the same text form, the one the run's held directories take.
    std::string below_fixed_root(std::string_view below_root) const;

    // A new descriptor of the fixed root, for one operation's own use.
    Result<platform::UniqueFd> root_handle() const;
    // The fixed root still leads to the pinned directory (else kind Other with the refusal).
    Result<void> revalidate() const;
};

}  // namespace kelvarin::core::pipeline
