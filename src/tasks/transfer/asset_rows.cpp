/*
 * Buffers receipts for a run that has a project and hands them to the store together on save.
 */
#include "tasks/transfer/asset_rows.hpp"

namespace kelvarin::tasks::transfer {

void AssetRows::note(const store::transfer::Receipt& receipt, bool verified)
{
    if (project_)
        rows_.push_back({receipt, verified});
}

Result<void> AssetRows::save(const TransferService& service)
{
    if (!project_ || rows_.empty())
        return {};
    auto connection = TRY(service.db().lock());
    TRY(store::transfer::save_asset_receipts(*connection, *project_, rows_));
    // Reached only after a successful write: on failure TRY returns first and the rows stay for
    // another save.
    rows_.clear();
    return {};
}

}  // namespace kelvarin::tasks::transfer
