#include "tasks/transfer/transfer_partial_scope.hpp"

#include "core/pipeline/destination/partial_scope.hpp"

namespace kelvarin::tasks::transfer {

TransferPartialScope::TransferPartialScope(const std::string& scope)
    : scope_(scope), registration_(core::pipeline::ActiveCopyScopes::register_scope(scope))
{
}

TransferPartialScope::~TransferPartialScope()
{
    remove_scopes();
}

void TransferPartialScope::remove_scopes()
{
    // Through the guards pinned at the run's start, as each batch's copy run removed its scope
    // through its own: a root moved away meanwhile takes its scope along.
    for (const auto& root : roots_)
        core::pipeline::remove_own_scope(root, scope_);
    roots_.clear();
}

void TransferPartialScope::add_root(const std::string& path, std::shared_ptr<const core::StableDirectoryGuard> guard)
{
    // A transfer's roots exist before its run, so each is its own fixed root.
    roots_.push_back({path, {}, std::move(guard)});
}

}  // namespace kelvarin::tasks::transfer
