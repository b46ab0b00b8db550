#pragma once
// The body of "nas-prepare-<id>": proves the storage, lists and hashes the project into an
// immutable plan, stores it, anchors it on the share and runs it on the same thread. Its work on
// the project's disk and the share runs watched (preparation_watch.hpp): a storage that stops
// answering is named, and a cancel lets go of the project while a call on it still waits.

#include "core/cancel.hpp"
#include "tasks/network_archive/manager.hpp"

#include <string>
#include <vector>

namespace kelvarin::tasks::network_archive {

struct PreparationInputs {
    std::string attempt_id;
    std::string project_id;
    std::string target_dir;
    std::vector<std::string> excludes;
    ProjectExclusiveLease lease;
    core::Cancel cancel;
};

// Runs to the end of the attempt; every outcome is recorded on the row and the view.
void prepare_and_run(const NetworkArchiveManager& manager, PreparationInputs inputs);

}  // namespace kelvarin::tasks::network_archive
