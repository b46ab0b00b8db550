/*
 * Builds the sorted file list by a depth-first walk in which `directory` filters names and `entry`
 * judges what remains, calling `directory` again for each folder. One `Walk` carries the root's
 * device number, the cancel flag and the growing list through the recursion. The first error
 * unwinds the whole walk, so a caller gets a complete list or none.
 */
#include "tasks/network_archive/inventory.hpp"

#include "core/encoding/utf8_text.hpp"
#include "core/fs/appledouble.hpp"
#include "core/fs/path_components.hpp"
#include "core/fs/stable_directory_guard.hpp"
#include "core/nas/records/network_plan.hpp"
#include "platform/syscalls.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvarin::tasks::network_archive {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMetadataDirectory = ".kelvarin";
constexpr std::string_view kFinderLitter = ".DS_Store";

AppError cancelled() { return AppError::other("NAS 归档已取消，已写文件保留"); }

// Each refusal names the entry, so the user can find the one link or socket among thousands.
AppError refused(std::string_view message, std::string_view relative)
{
    return AppError::other(std::string(message) + "：" + core::to_text_lossy(relative));
}

// The names of one directory, read completely before the walk goes deeper, so a deep tree holds
// one directory stream at a time.
Result<std::vector<std::string>> read_names(const fs::path& directory)
{
    auto pinned = TRY(core::open_directory_no_follow(directory));
    return core::entry_names_at_guard(pinned.get());
}

// Holds references to the caller's root, cancel flag and exclusions, so it must not outlive the
// `inventory` call.
struct Walk {
    const fs::path& root;
    dev_t root_device;
    const core::Cancel& cancel;
    const std::vector<std::string>& excludes;
    std::vector<std::string> files;

    Result<void> directory(const fs::path& path, const std::string& relative, int depth)
    {
        auto names = read_names(path);
        if (names.is_error())
            return AppError::other("NAS 源清单读取失败：" + names.error().message());
        for (const auto& name : *names) {
            const int entry_depth = depth + 1;
            // Skipped at the top level only: a folder of this name deeper down is walked like any
            // other.
            if (entry_depth == 1 && name == kMetadataDirectory)
                continue;
            std::string entry_relative = relative.empty() ? name : relative + "/" + name;
            // A path that is not UTF-8 skips the exclusion match and goes on to `entry`, which
            // refuses it only if it is a regular file.
            bool utf8 = core::is_valid_utf8(entry_relative);
            if (utf8 && core::is_excluded(entry_relative, excludes))
                continue;
            TRY(entry(path / name, entry_relative, name, entry_depth, utf8));
        }
        return {};
    }

    Result<void> entry(const fs::path& path, const std::string& relative, const std::string& name, int depth, bool utf8)
    {
        if (cancel.is_set())
            return cancelled();
        if (name == kFinderLitter)
            return {};
        if (depth == 1 && TRY(core::is_valid_root_metadata_appledouble(root, name)))
            return {};
        struct stat info{};
        if (platform::sys().fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return AppError::io(errno);
        // Tested before the folder branch, so a mount point is refused without being entered.
        if (info.st_dev != root_device || S_ISLNK(info.st_mode))
            return refused("NAS 源包含链接或跨卷目录，停止建立计划", relative);
        // Passes on the entry's own depth: the root is 0, "a" is 1 and "a/b" is 2, which keeps the
        // top-level rules to direct children of the root.
        if (S_ISDIR(info.st_mode))
            return directory(path, relative, depth);
        if (!S_ISREG(info.st_mode))
            return refused("NAS 源包含非普通文件", relative);
        if (!utf8)
            return refused("NAS 源路径不是 UTF-8", relative);
        files.push_back(relative);
        return {};
    }
};

}  // namespace

Result<std::vector<std::string>> inventory(const fs::path& root, const core::Cancel& cancel,
                                           const std::vector<std::string>& excludes)
{
    struct stat root_info{};
    if (::stat(root.c_str(), &root_info) != 0)
        return AppError::io(errno);
    Walk walk{root, root_info.st_dev, cancel, excludes, {}};
    if (cancel.is_set())
        return cancelled();
    TRY(walk.directory(root, "", 0));
    // Whole paths are compared, so "a-b" comes before "a/c" ('-' is 0x2D, '/' is 0x2F), whatever
    // order the directories were read in.
    std::sort(walk.files.begin(), walk.files.end());   // std::string compares bytes as unsigned
    return std::move(walk.files);
}

}  // namespace kelvarin::tasks::network_archive
