#pragma once
// The scope of a transfer run's partials (named after its task), shared by every batch of the run:
// the first batch's copy run makes it at each destination, its ".owner" written, flushed and locked,
// and each later batch finds it so, where a scope made and taken away again by every batch cost two
// flushes per destination and batch. The run's registration of the scope keeps the ".owner" locked
// between batches, so that no batch's recovery takes it for what a finished run left. Once the run
// is over, however it ends, the scope is removed at each destination where nothing but its ".owner"
// is left: whatever a failure kept there is the next run's recovery's, as when a batch kept it.

#include "core/fs/stable_directory_guard.hpp"
#include "core/pipeline/destination/copy_scopes.hpp"
#include "core/pipeline/destination/destination_anchor.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kelvarin::tasks::transfer {

class TransferPartialScope {
public:
    explicit TransferPartialScope(const std::string& scope);
    ~TransferPartialScope();
    TransferPartialScope(const TransferPartialScope&) = delete;
    TransferPartialScope& operator=(const TransferPartialScope&) = delete;

    // The root at `path`, pinned by `guard`, takes the run's files: its scope goes with the run.
    void add_root(const std::string& path, std::shared_ptr<const core::StableDirectoryGuard> guard);

    // Removes the scopes once the run's last batch is over, before the run's last flush of each
    // destination carries their removal to the medium; the run's other ends remove them as they go.
    void remove_scopes();

private:
    std::string scope_;
    core::pipeline::ActiveCopyScopes registration_;
    std::vector<core::pipeline::DestinationAnchor> roots_;
};

}  // namespace kelvarin::tasks::transfer
