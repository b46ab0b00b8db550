#include "core/device/candidate_mounts.hpp"

#include "core/deadline_call.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/volumes/mountinfo.hpp"
#include "platform/volumes/smb_mounts.hpp"

#include <sys/stat.h>

namespace kelvarin::core::device {

namespace fs = std::filesystem;

namespace {

// Asks the kernel's mount table, which answers without touching the volume.
bool is_mount_point(const fs::path& path)
{
    auto mounts = platform::system_mount_table();
    if (mounts.is_error())
        return false;
    return platform::mount_at(*mounts, path.lexically_normal()) != nullptr;
}

}  // namespace

std::vector<fs::path> list_candidate_mounts(const platform::MediaRoots& media)
{
    struct stat root_info{};
    bool root_known = ::stat("/", &root_info) == 0;

    std::vector<fs::path> mounts;
    for (const auto& root : media.roots) {
        std::error_code ec;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            // A mounted share that stopped answering reads as no volume rather than stalling the
            // watcher's pass, every card event behind it and the card page asking for the list.
            auto entry = it->path();
            auto info = call_with_deadline<struct stat>(entry.string(), kPageReadDeadline, [entry]() -> Result<struct stat> {
                struct stat info{};
                if (::stat(entry.c_str(), &info) != 0)
                    return AppError::io(errno);
                return info;
            });
            if (info.is_error()) {
                // A volume that stopped answering is still a volume: it is listed (and probed,
                // which answers at once while the stat is stuck) so the page can say so.
                if (platform::io_kind(info.error()) == platform::IoKind::TimedOut &&
                    (media.every_directory_is_a_volume || is_mount_point(entry)))
                    mounts.push_back(entry);
                continue;
            }
            if (!S_ISDIR(info->st_mode))
                continue;
            if (media.every_directory_is_a_volume || !root_known || info->st_dev != root_info.st_dev)
                mounts.push_back(it->path());
        }
    }
    return mounts;
}

}  // namespace kelvarin::core::device
