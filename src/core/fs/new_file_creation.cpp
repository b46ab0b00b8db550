#include "core/fs/new_file_creation.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/vanished_folder.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarin::core {

using platform::sys;

namespace {

constexpr mode_t kNewDirectoryMode = 0777;   // narrowed by the process umask

// lstat through the system-call table; answers errno on failure.
int look_without_following(const std::filesystem::path& path, struct stat& info)
{
    return sys().fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Creates `path` and every missing ancestor; existing ones are accepted whatever they are (the
// caller looks at the result).
Result<void> make_directories(const std::filesystem::path& path)
{
    std::filesystem::path partial;
    for (const auto& component : path) {
        partial /= component;
        if (sys().mkdirat(AT_FDCWD, partial.c_str(), kNewDirectoryMode) != 0 && errno != EEXIST)
            return AppError::io(errno);
    }
    return {};
}

// The root as it stands (its own entry, not followed), once it is a real directory.
Result<struct stat> prepare_root(const std::filesystem::path& root, std::string_view label, bool create_root)
{
    struct stat info {};
    int error = look_without_following(root, info);
    if (error == ENOENT) {
        if (!create_root)
            return path_rule_violation(label, "的根目录不存在");
        TRY(make_directories(root));
        error = look_without_following(root, info);
    }
    if (error != 0)
        return AppError::io(error);
    if (S_ISLNK(info.st_mode))
        return path_rule_violation(label, "的根目录是符号链接");
    if (!S_ISDIR(info.st_mode))
        return path_rule_violation(label, "的根路径不是目录");
    return info;
}

// The first `count` of `names` below `root`, each a real directory by the end, made when missing
// (or, refused, a NotFound failure) and flushed into its parent (through `cache`, when given). A
// folder the cache says this run used already is never made again: it was removed meanwhile.
Result<void> prepare_folders(const std::filesystem::path& root, const struct stat& root_info,
                             const std::vector<std::string>& names, std::size_t count, std::string_view label,
                             DirectoryDurabilityCache* cache, MissingFolders missing)
{
    auto path = root;
    struct stat parent = root_info;
    for (std::size_t i = 0; i < count; ++i) {
        path /= names[i];
        struct stat info {};
        int error = look_without_following(path, info);
        if (error == ENOENT) {
            if (cache && cache->held_child(names[i], parent.st_dev, parent.st_ino))
                return vanished_folder_error();
            if (missing == MissingFolders::Refuse)
                return AppError::io(ENOENT);
            // One level only; a concurrent creator of the same directory is fine.
            if (sys().mkdirat(AT_FDCWD, path.c_str(), kNewDirectoryMode) != 0 && errno != EEXIST)
                return AppError::io(errno);
            if (int again = look_without_following(path, info); again != 0)
                return AppError::io(again);
            if (!S_ISDIR(info.st_mode))
                return path_rule_violation(label, "目录创建时被替换成了不安全路径");
        } else if (error != 0) {
            return AppError::io(error);
        } else if (S_ISLNK(info.st_mode)) {
            return path_rule_violation(label, "经过了符号链接目录");
        } else if (!S_ISDIR(info.st_mode)) {
            return path_rule_violation(label, "经过了非目录路径");
        }
        TRY(sync_directory_entry(path, label, cache));
        parent = info;
    }
    return {};
}

Result<std::filesystem::path> prepare_output_path(const std::filesystem::path& root, std::string_view rel,
                                                  std::string_view label, bool create_root,
                                                  DirectoryDurabilityCache* cache, MissingFolders missing)
{
    TRY(validate_contained_relative_path(label, rel));
    const auto root_info = TRY(prepare_root(root, label, create_root));
    const auto names = split_relative_path(rel);
    TRY(prepare_folders(root, root_info, names, names.size() - 1, label, cache, missing));
    return checked_join(root, rel, label);
}

AppError already_exists(std::string_view label)
{
    return platform::io_error(platform::IoKind::AlreadyExists, std::string(label) + "已经存在，不能覆盖");
}

// Writes `bytes` into a file that has no name yet (O_TMPFILE in `parent`), flushes it, and only
// then links it in as `name`; the link fails on any existing entry, so nothing is replaced. A
// stop at any point leaves either no file or the whole one: never a short file that reads as
// finished. Answers false, having changed nothing, where the volume cannot make unnamed files
// (exFAT, FUSE and network shares) or /proc is missing.
Result<bool> publish_unnamed(int parent, const std::string& name, std::string_view label,
                             const NewFileContent& content, mode_t mode)
{
    int opened = sys().openat(parent, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (opened < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return false;
        return AppError::io(errno);
    }
    platform::UniqueFd file(opened);
    TRY(content(file.get()));
    TRY(platform::full_sync(file.get()));
    const auto unnamed = "/proc/self/fd/" + std::to_string(file.get());
    while (sys().linkat(AT_FDCWD, unnamed.c_str(), parent, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EEXIST)
            return already_exists(label);
        if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
            return false;
        return AppError::io(errno);
    }
    TRY(platform::full_sync(parent));
    return true;
}

Result<std::filesystem::path> create_new_beneath(const std::filesystem::path& root, std::string_view rel,
                                                 std::string_view label, const NewFileContent& content, mode_t mode,
                                                 MissingFolders missing)
{
    auto final_path = TRY(prepare_output_path(root, rel, label, false, nullptr, missing));

    struct stat info {};
    int error = look_without_following(final_path, info);
    if (error == 0) {
        if (S_ISREG(info.st_mode))
            return already_exists(label);
        return platform::io_error(platform::IoKind::AlreadyExists, std::string(label) + "已经存在同名非普通文件，不能覆盖");
    }
    if (error != ENOENT)
        return AppError::io(error);

    const auto parent = TRY(open_parent_beneath(root, rel, label));
    const auto name = split_relative_path(rel).back();
    if (TRY(publish_unnamed(parent.get(), name, label, content, mode)))
        return final_path;

    auto file = TRY(create_exclusive_at(parent.get(), name, mode));
    auto identity = TRY(identity_of(file.get()));
    auto written = [&]() -> Result<void> {
        TRY(content(file.get()));
        TRY(platform::full_sync(file.get()));
        file.reset();
        return platform::full_sync(parent.get());
    }();
    if (written.is_error()) {
        // A half-written file at the final name would read as a finished one and block every
        // retry with "already exists": remove it while it is still the file made here.
        file.reset();
        remove_temporary_if_same(parent.get(), name, identity);
        return written.release_error();
    }
    return final_path;
}

}  // namespace

Result<std::filesystem::path> prepare_output_path_with_root_policy(const std::filesystem::path& root,
                                                                   std::string_view rel, std::string_view label,
                                                                   bool create_root, DirectoryDurabilityCache* cache)
{
    return prepare_output_path(root, rel, label, create_root, cache, MissingFolders::Make);
}

Result<void> make_folders_beneath(const std::filesystem::path& root, std::string_view rel, std::string_view label)
{
    TRY(validate_contained_relative_path(label, rel));
    const auto root_info = TRY(prepare_root(root, label, false));
    const auto names = split_relative_path(rel);
    return prepare_folders(root, root_info, names, names.size(), label, nullptr, MissingFolders::Make);
}

Result<std::filesystem::path> create_new_at_existing_root(const std::filesystem::path& root, std::string_view rel,
                                                          std::string_view label, std::string_view bytes, mode_t mode)
{
    return create_new_at_existing_root(
        root, rel, label, [bytes](int fd) { return platform::write_all(fd, bytes); }, mode);
}

Result<std::filesystem::path> create_new_at_existing_root(const std::filesystem::path& root, std::string_view rel,
                                                          std::string_view label, const NewFileContent& content,
                                                          mode_t mode)
{
    return create_new_beneath(root, rel, label, content, mode, MissingFolders::Make);
}

Result<std::filesystem::path> create_new_in_existing_folder(const std::filesystem::path& root, std::string_view rel,
                                                            std::string_view label, const NewFileContent& content,
                                                            mode_t mode)
{
    return create_new_beneath(root, rel, label, content, mode, MissingFolders::Refuse);
}

Result<std::filesystem::path> create_new_in_existing_folder(const std::filesystem::path& root, std::string_view rel,
                                                            std::string_view label, std::string_view bytes, mode_t mode)
{
    return create_new_in_existing_folder(
        root, rel, label, [bytes](int fd) { return platform::write_all(fd, bytes); }, mode);
}

Result<CreatedFile> create_new_file_with_cache(const std::filesystem::path& root, std::string_view rel,
                                               DirectoryDurabilityCache& cache, bool create_root,
                                               MissingFolders missing)
{
    constexpr std::string_view kLabel = "目的地临时文件";
    auto final_path = TRY(prepare_output_path(root, rel, kLabel, create_root, &cache, missing));
    auto created = TRY(create_new_file_beneath(root, rel, kLabel, kSharedFileMode));
    return CreatedFile{std::move(created.file), std::move(final_path)};
}

}  // namespace kelvarin::core
