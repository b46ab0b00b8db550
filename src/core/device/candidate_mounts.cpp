#include "core/device/candidate_mounts.hpp"

#include "core/deadline_call.hpp"

#include <sys/stat.h>

namespace kelvarin::core::device {

namespace fs = std::filesystem;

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
            if (info.is_error() || !S_ISDIR(info->st_mode))
                continue;
            if (media.every_directory_is_a_volume || !root_known || info->st_dev != root_info.st_dev)
                mounts.push_back(it->path());
        }
    }
    return mounts;
}

}  // namespace kelvarin::core::device
