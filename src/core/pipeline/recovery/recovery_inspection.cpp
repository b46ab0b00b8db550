/*
 * Builds a report of what an interrupted copy left below a root, without changing it. The root is
 * guarded first, then its file system is asked whether it publishes atomically; only where it does
 * not are the transaction records visited, which fill the report's files. The guard is checked
 * again last. A step that fails adds its message to the blockers and whatever was collected by
 * then is still returned. The variant with a deadline runs the same inspection on a helper and can
 * itself return an error.
 */
#include "core/pipeline/recovery/recovery_inspection.hpp"
#include "core/deadline_call.hpp"

#include "core/fs/durability.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "core/fs/stable_directory_guard.hpp"

#include <algorithm>
#include <memory>

namespace kelvarin::core::pipeline {

OrderedJson CopyRecoveryInspection::to_json() const
{
    OrderedJson json;
    json["files"] = OrderedJson::array();
    for (const auto& file : files) {
        OrderedJson entry;
        entry["path"] = file.path;
        entry["actualBytes"] = file.actual_bytes;
        entry["expectedBytes"] = file.expected_bytes;
        json["files"].push_back(std::move(entry));
    }
    json["blockers"] = blockers;
    return json;
}

void sort_recovery_files(std::vector<CopyRecoveryFile>& files)
{
    // Entries with equal paths keep the order in which they were merged.
    std::stable_sort(files.begin(), files.end(),
                     [](const CopyRecoveryFile& a, const CopyRecoveryFile& b) { return a.path < b.path; });
}

CopyRecoveryInspection inspect_copy_recovery(const std::filesystem::path& root, const platform::FilesystemTypes& types)
{
    CopyRecoveryInspection inspection;
    note_storage_progress(root);   // a bounded inspection goes on while each folder answers
    auto guard = StableDirectoryGuard::acquire(root, "中断检查目的地", false, types);
    if (guard.is_error()) {
        inspection.blockers.push_back(guard.error().message());
        return inspection;
    }
    // The lambda lets TRY leave with an error that is turned into a blocker below, since the
    // enclosing function returns no Result.
    auto atomic = [&]() -> Result<bool> {
        auto directory = TRY(open_directory_no_follow(root));
        return supports_atomic_publish_handle(directory.get(), guard->filesystem_types());
    }();
    if (atomic.is_error()) {
        auto error = atomic.error();
        inspection.blockers.push_back(error.kind() == ErrorKind::Io ? error.message()
                                                                    : AppError::io(0, error.message()).message());
        return inspection;
    }
    // On an atomic volume no record is visited, so the list of files stays empty there.
    if (!*atomic) {
        auto visited = visit_exclusive_publish_intents(root, &inspection);
        if (visited.is_error()) {
            inspection.blockers.push_back(visited.error().message());
            return inspection;
        }
    }
    // When this fails, the files already found stay listed beside the new blocker.
    auto checked = guard->revalidate(root);
    if (checked.is_error())
        inspection.blockers.push_back(checked.error().message());
    return inspection;
}

Result<CopyRecoveryInspection> inspect_copy_recovery_with_deadline(std::string_view label,
                                                                  const std::filesystem::path& root)
{
    // The helper owns what it reads and writes: an inspection given up on goes on with its own.
    auto found = std::make_shared<CopyRecoveryInspection>();
    TRY(walk_with_deadline(label, root, kStorageDeadline, [found, root] { *found = inspect_copy_recovery(root); }));
    // Reached only when the walk succeeded; on an error TRY returns earlier, and the helper's own
    // pointer keeps the object alive.
    return std::move(*found);
}

}  // namespace kelvarin::core::pipeline
