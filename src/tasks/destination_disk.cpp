/*
 * Records the mount point each destination root lies on, in the catalogue and in the process, and
 * later checks that record against the mount table. Planned roots are kept in the process alone,
 * and the catalogue's records can be loaded into it; the away check takes its mount point from the
 * catalogue.
 */
#include "tasks/destination_disk.hpp"

#include "core/deadline_call.hpp"
#include "core/device/disk_elsewhere.hpp"
#include "core/device/kept_destination_mounts.hpp"
#include "core/device/volume_queries.hpp"
#include "store/destination_disks/destination_mounts.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace kelvarin::tasks {

Result<void> remember_destination_disks(store::Connection& connection, const std::vector<std::string>& roots)
{
    for (const auto& root : roots)
        if (auto mount_point = core::device::mount_point_of(root)) {
            auto volume = core::device::volume_mounted_at(*mount_point);
            // A failed catalogue write returns before the process is told of this root, and later
            // roots are not reached.
            TRY(store::remember_destination_mount(connection, root, mount_point->string(), volume));
            core::device::keep_destination_mount(root, *mount_point, std::move(volume));
        }
    return {};
}

void keep_planned_destination_disks(const std::vector<std::string>& roots)
{
    for (const auto& root : roots)
        if (auto mount_point = core::device::mount_point_of(root))
            core::device::keep_destination_mount(root, *mount_point);
}

Result<void> keep_remembered_destination_disks(const store::Db& db)
{
    auto connection = TRY(db.lock());
    for (auto& kept : TRY(store::destination_mounts(*connection)))
        core::device::keep_destination_mount(kept.root, kept.mount_point, std::move(kept.volume));
    return {};
}

std::optional<std::string> kept_destination_mount(const store::Db& db, const std::string& root)
{
    auto kept = [&]() -> Result<std::optional<std::string>> {
        auto connection = TRY(db.lock());
        return store::destination_mount(*connection, root);
    }();
    // A catalogue error counts as no kept disk, so `destination_disk_away` then answers false.
    if (kept.is_error() || !*kept || **kept == "/")
        return std::nullopt;
    return std::move(**kept);
}

Result<bool> missing_with_its_disk_unknown(const store::Db& db, const std::string& root)
{
    // The connection's scope ends with this lambda, so it is not held while the storage look below
    // waits.
    auto damaged = [&]() -> Result<bool> {
        auto connection = TRY(db.lock());
        return store::destination_mount_damaged(*connection, root);
    }();
    if (!damaged.is_error() && !*damaged)
        return false;
    return core::call_with_deadline<bool>(root, core::kStorageDeadline, [root]() -> Result<bool> {
        struct stat info {};
        // Another error, such as EACCES, does not prove the root missing and answers false; a
        // dangling link counts as present.
        return ::lstat(root.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
    });
}

bool destination_disk_away(const store::Db& db, const std::string& root)
{
    auto kept = kept_destination_mount(db, root);
    return kept && !core::device::mounted_at(*kept);
}

}  // namespace kelvarin::tasks
