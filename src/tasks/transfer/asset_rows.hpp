#pragma once
// The project's rows of the files an import copied or found in place, kept as its run settles them
// and written together once a batch of files is settled: written one file at a time, every row was
// a commit of its own, and so a wait for the catalogue's disk per file.

#include "store/transfer/transfer_tasks.hpp"
#include "tasks/transfer/transfer_service.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kelvarin::tasks::transfer {

class AssetRows {
public:
    // A run with no project (a file copy) keeps no rows.
    explicit AssetRows(const Record& record) : project_(record.plan.project_id) {}

    // The file at `receipt` is the project's, verified or not; a later note of the same file wins.
    void note(const store::transfer::Receipt& receipt, bool verified);

    // Writes every row noted since the last save, in one commit.
    Result<void> save(const TransferService& service);

private:
    std::optional<std::string> project_;
    std::vector<store::transfer::AssetReceipt> rows_;
};

}  // namespace kelvarin::tasks::transfer
