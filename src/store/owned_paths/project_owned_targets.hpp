#pragma once
// Every archive and backup target a project owns or may own, gathered from the three places
// that record them: the project's archive path, the owned-path registry and the destinations of
// its card copies. Releasing a project's directories (cleanup, purge, delete) works from this
// list, so a damaged record stops it rather than letting it act on a guess.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"
#include "store/owned_paths/owned_path_role.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store {

struct ProjectOwnedTarget {
    OwnedPathRole role;
    std::filesystem::path path;            // normalised under the role's label
    std::optional<std::string> volume_id;  // known only from the registry
    // The target is held as actively owned: a directory present there must carry the project's
    // owner identity.
    bool owner_required = false;
    // A claim of the target has at least begun: the directory must still exist at its path.
    // Always set when `owner_required` is.
    bool presence_required = false;

    friend bool operator==(const ProjectOwnedTarget&, const ProjectOwnedTarget&) = default;
};

// The project's targets, one per directory, archive targets first, then backup targets, each by
// path (component by component, byte-wise). Only reads.
Result<std::vector<ProjectOwnedTarget>> project_owned_targets(Connection& connection, std::string_view project_id);

}  // namespace kelvarin::store
