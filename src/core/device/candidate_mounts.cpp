#include "core/device/candidate_mounts.hpp"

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
            struct stat info{};
            if (::stat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                continue;
            if (media.every_directory_is_a_volume || !root_known || info.st_dev != root_info.st_dev)
                mounts.push_back(it->path());
        }
    }
    return mounts;
}

}  // namespace kelvarin::core::device
