#include "tasks/destination_room.hpp"

#include "core/deadline_call.hpp"
#include "core/device/volume_queries.hpp"
#include "tasks/card_copy/lost_destination.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace kelvarin::tasks {

namespace fs = std::filesystem;

namespace {

struct Measured {
    fs::path existing;   // the folder, or the nearest one above it that exists
    dev_t disk = 0;
    bool disk_known = false;
    std::uint64_t bytes = 0;   // still to write, at most UINT64_MAX
};

// Runs on a walk's helper with copies of its own: a walk given up on goes on with them.
Measured measure(const fs::path& root, const core::pipeline::PlannedFiles& files)
{
    Measured measured;
    measured.existing = nearest_existing_folder(root);
    const auto& existing = measured.existing;
    core::note_storage_progress(existing);
    struct stat info {};
    if (::stat(existing.c_str(), &info) == 0) {
        measured.disk = info.st_dev;
        measured.disk_known = true;
    }
    // A folder not made yet holds nothing of the run's.
    const bool root_there = existing == root;
    for (const auto& file : files) {
        if (root_there) {
            const auto path = root / fs::path(std::string(file.destination));
            core::note_storage_progress(path);
            if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<std::uint64_t>(info.st_size) == file.size)
                continue;
        }
        measured.bytes = file.size > UINT64_MAX - measured.bytes ? UINT64_MAX : measured.bytes + file.size;
    }
    return measured;
}

}  // namespace

fs::path nearest_existing_folder(const fs::path& path)
{
    fs::path probe = path;
    std::error_code ec;
    while (!fs::exists(fs::symlink_status(probe, ec)) && probe.has_relative_path())
        probe = probe.parent_path();
    return probe.empty() ? fs::path("/") : probe;
}

AppError full_folder_refusal(const DestSpec& folder, std::string_view role)
{
    return AppError::other(
        fmt::format("{}所在的{}空间不足，请清理空间或换一块磁盘后重试", role, disk_in_sentence(folder)), ENOSPC);
}

Result<void> check_room_for(std::string_view label, const std::vector<RunFolder>& folders,
                            const core::pipeline::PlannedFiles& files)
{
    struct DiskNeed {
        std::uint64_t bytes = 0;
        std::size_t first = 0;   // the folder the refusal names
        fs::path existing;       // where that folder's disk is asked for its free space
    };
    std::map<dev_t, DiskNeed> needs;
    auto planned = std::make_shared<const core::pipeline::PlannedFiles>(files);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        auto measured = std::make_shared<Measured>();
        const auto root = folders[i].folder.path;
        TRY(core::walk_with_deadline(label, root, core::kStorageDeadline,
                                     [measured, planned, root] { *measured = measure(root, *planned); }));
        if (!measured->disk_known)
            continue;
        auto [need, first] = needs.try_emplace(measured->disk, DiskNeed{0, i, measured->existing});
        need->second.bytes = measured->bytes > UINT64_MAX - need->second.bytes ? UINT64_MAX
                                                                                : need->second.bytes + measured->bytes;
    }
    for (const auto& [disk, need] : needs) {
        const auto& named = folders[need.first];
        // The folder was looked for inside the bounded walk: a share that stopped answering since
        // is met by the bounded space query, never by a look on this thread.
        auto space = core::device::try_volume_space(need.existing);
        // Beside the files the run writes its own records there (lists, reports, the project's
        // record), which take room too: what is left after the files must not be nothing.
        if (!space.is_error() && need.bytes >= space->free_bytes)
            return full_folder_refusal(named.folder, named.role);
    }
    return {};
}

}  // namespace kelvarin::tasks
