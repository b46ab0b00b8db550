/*
 * Settles publications a stopped run left pending: a file found under its destination name becomes
 * completed, an absent one loses its pending entry, and one the root's inspection still lists
 * stays pending. The work runs under a deadline on a copy of the record, which replaces the
 * caller's only when every root has settled. An error part-way therefore leaves the caller's
 * record as it was, including entries the copy had already settled.
 */
#include "tasks/transfer/publication_recovery.hpp"

#include "core/deadline_call.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/pipeline/recovery/recovery_inspection.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace kelvarin::tasks::transfer {

namespace {

// The settling itself, on `record`; it reads the destinations it names, so it runs as a walk.
Result<void> settle_publications(Record& record, const core::transfer::VolumeLookups& volumes,
                                 const platform::FilesystemTypes& types)
{
    TRY(core::transfer::revalidate_pending(record.plan, std::vector<std::uint64_t>(record.plan.roots.size(), 0), volumes));
    for (std::size_t root = 0; root < record.plan.roots.size(); ++root) {
        // The colon keeps root numbers apart: "1:" does not match a key starting "10:".
        const auto prefix = std::to_string(root) + ":";
        const bool any = std::any_of(record.pending_publications.begin(), record.pending_publications.end(),
                                     [&](const auto& entry) { return entry.first.starts_with(prefix); });
        if (!any)
            continue;
        const auto& root_path = record.plan.roots[root].path;
        const auto inspection = core::pipeline::inspect_copy_recovery(root_path, types);
        // One blocker at any root ends the settling for all of them.
        if (!inspection.blockers.empty()) {
            std::string text;
            for (const auto& blocker : inspection.blockers)
                text += (text.empty() ? "" : "；") + blocker;
            return AppError::other(text);
        }
        // Walking the plan rather than the map lets entries be erased on the way; a key that
        // matches no planned item stays pending.
        for (std::size_t index = 0; index < record.plan.items.size(); ++index) {
            const auto& item = record.plan.items[index];
            const auto key = store::transfer::entry_key(root, item.source);
            auto pending = record.pending_publications.find(key);
            if (pending == record.pending_publications.end())
                continue;
            const auto receipt = pending->second;
            const auto joined = TRY(core::checked_join(root_path, receipt.relative, "待恢复发布文件"));
            // A listed path may be relative: "a/b.mov" under root "/mnt/x" is compared as
            // "/mnt/x/a/b.mov".
            const bool interrupted = std::any_of(inspection.files.begin(), inspection.files.end(), [&](const auto& file) {
                const std::filesystem::path listed(file.path);
                return (listed.is_absolute() ? listed : std::filesystem::path(root_path) / listed) == joined;
            });
            if (interrupted)
                continue;
            core::note_storage_progress(joined);
            struct stat info {};
            // lstat does not follow a link, so a dangling one still counts as present. Only ENOENT
            // drops the entry without completing the item.
            if (::lstat(joined.c_str(), &info) != 0) {
                if (errno != ENOENT)
                    return AppError::io(errno);
                record.pending_publications.erase(pending);
                continue;
            }
            TRY(core::transfer::read_identity(joined));
            if (!receipt.hash || receipt.size != item.identity.length)
                return AppError::other("传输发布记录缺少有效源摘要");
            // A completion already recorded keeps its receipt; the pending entry goes either way.
            if (!record.completed.contains(root, index))
                record.completed.set(root, index, receipt, record.plan.items);
            record.pending_publications.erase(key);
        }
    }
    return {};
}

}  // namespace

Result<void> recover_publications(const TransferService& service, Record& record)
{
    if (record.pending_publications.empty())
        return {};
    // A share that stops answering mid-way ends the settling naming the folder, within the storage
    // deadline: a retry waits on it with the service's one-retry lock and the project's lease held.
    // The helper settles a copy of its own, which it keeps when it is given up on.
    struct Settling {
        Record record;
        core::transfer::VolumeLookups volumes;
        // Pointed to, not copied, so the object must outlive a helper that was given up on.
        const platform::FilesystemTypes* types;
        std::optional<Result<void>> outcome;
    };
    auto settling = std::make_shared<Settling>(
        Settling{record, service.environment().volumes, service.environment().filesystem_types, std::nullopt});
    const auto& first = record.plan.roots.empty() ? std::string("/") : record.plan.roots.front().path;
    // Capturing the shared pointer by value keeps the copy alive after this call has returned on a
    // timeout.
    TRY(core::walk_with_deadline("传输目的地", first, core::kStorageDeadline, [settling] {
        settling->outcome.emplace(settle_publications(settling->record, settling->volumes, *settling->types));
    }));
    // The outcome is filled only once the walk finishes, so it is read after the walk's own error
    // has been ruled out.
    TRY(std::move(*settling->outcome));
    record = std::move(settling->record);
    return {};
}

}  // namespace kelvarin::tasks::transfer
