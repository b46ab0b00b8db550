/*
 * Gives a written file its final name without overwriting one that exists, working through held
 * directory descriptors. A named partial is looked up and compared with the expected identity,
 * then renamed, or hard-linked and unlinked where that rename is not available; an unnamed one is
 * linked from its descriptor. Until the final name exists, an error returns at once and
 * `published` is left as the caller set it. After that, the folder flush, the folder checks and
 * the file check run in this order and their errors are gathered into one, so an error with
 * `published` true still means the name was made.
 */
#include "core/pipeline/writers/no_replace_install.hpp"

#include "core/fs/vanished_folder.hpp"
#include "core/log.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/io_failure.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/files/unnamed_files.hpp"
#include "platform/syscalls.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core::pipeline {

using platform::sys;

namespace {

// One flag for the whole process, so a volume without hard links is logged once rather than for
// every file.
std::atomic<bool> g_link_fallback_warned{false};

// Keeps the first error and appends later ones with the step's label.
void hold(std::optional<AppError>& held, std::string_view label, Result<void> step)
{
    if (!step.is_error())
        return;
    if (!held) {
        held = step.release_error();
        return;
    }
    // The merged error keeps the kind of the first failure, and later ones add only text: with A
    // held and B failing, the result reads "A；label：B".
    auto kind = copy_io_kind(*held);
    held = io_failure(kind, fmt::format("{}；{}：{}", io_text(*held), label, io_text(step.error())));
}

// Both flushes run before either result is looked at, so a failure in the final folder does not
// leave the partial's folder unflushed.
Result<void> sync_parents(FixedRenameParents& parents)
{
    // With no `final_dir` both names live in one directory, and one flush covers the added and the
    // removed entry.
    if (!parents.final_dir)
        return platform::full_sync(parents.partial_dir.fd);
    auto final_sync = platform::full_sync(parents.final_dir->fd);
    auto partial_sync = platform::full_sync(parents.partial_dir.fd);
    if (final_sync.is_error() && partial_sync.is_error())
        return io_failure(copy_io_kind(final_sync.error()),
                          fmt::format("目标父目录同步失败：{}；临时父目录同步也失败：{}", io_text(final_sync.error()),
                                      io_text(partial_sync.error())));
    if (final_sync.is_error())
        return final_sync;
    return partial_sync;
}

// The root by its path, then each parent by name from the root: the directories the paths name
// now must be the ones the rename used, or the file is not where the plan says.
Result<void> check_directories(const DestinationAnchor& anchor, const HeldDirectories& directories,
                               const FixedRenameParents& parents)
{
    TRY(check_root_in_place(anchor));
    TRY(check_folder_in_place(directories, parents.partial_parent, parents.partial_dir.identity,
                              kPartialFolderReplacedText));
    return check_folder_in_place(directories, parents.final_parent, parents.final_directory().identity,
                                 kFinalFolderReplacedText);
}

// The published name must hold the very file written, not one put there meanwhile.
Result<void> check_named_file(int folder, const std::string& name, FileIdentity expected)
{
    // The lookup does not follow links: a symbolic link under the final name is refused even if it
    // leads to the right file. A failed lookup gives the same error as a different file.
    struct stat info {};
    if (sys().fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        FileIdentity{info.st_dev, info.st_ino} != expected)
        return io_failure(CopyIoKind::InvalidInput, "正式文件在发布期间被替换");
    return {};
}

}  // namespace

Result<void> check_root_in_place(const DestinationAnchor& anchor)
{
    // The path is opened anew because a descriptor kept from before would still name the old
    // directory after a swap. O_NOFOLLOW refuses a symbolic link as the last component.
    auto root_again = TRY(platform::open_at(AT_FDCWD, anchor.fixed_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (TRY(identity_of(root_again.get())) != anchor.guard->identity())
        return io_failure(CopyIoKind::InvalidInput, "目的地根目录在发布期间被替换");
    return {};
}

Result<void> check_folder_in_place(const HeldDirectories& directories, std::string_view relative,
                                   FileIdentity identity, std::string_view replaced_text,
                                   HeldDirectories::FoundInPlace* found)
{
    if (TRY(directories.identity_now(relative, found)) != identity)
        return io_failure(CopyIoKind::InvalidInput, std::string(replaced_text));
    return {};
}

namespace {

struct ParentAndName {
    std::string_view parent;   // empty: the fixed root itself
    std::string_view name;
};

// The final path's folder and name: a file directly in an existing destination root has the fixed
// root as its parent, but a file never lacks a folder.
Result<ParentAndName> final_parent_and_name(std::string_view final_path)
{
    if (final_path.empty())
        return io_failure(CopyIoKind::Other, "目的地文件缺少父目录");
    // For "a/b/c.txt" the parent is "a/b" and the name "c.txt"; for "c.txt" the parent is empty,
    // which stands for the root.
    const auto slash = final_path.rfind('/');
    const auto name = slash == std::string_view::npos ? final_path : final_path.substr(slash + 1);
    if (!is_plain_name(name))
        return io_failure(CopyIoKind::Other, "目的地文件名称无效");
    // The name reaches the system calls as a C string, which ends at the first NUL, so anything
    // after it would be silently cut from the published name.
    if (name.find('\0') != std::string_view::npos)
        return io_failure(CopyIoKind::InvalidInput, "目的地文件名称含空字符");
    // Both views point into the text of `final_path`, so they must not outlive it.
    return ParentAndName{slash == std::string_view::npos ? std::string_view() : final_path.substr(0, slash), name};
}

}  // namespace

Result<FixedRenameParents> FixedRenameParents::open_held(HeldDirectories& directories, std::string_view partial,
                                                         std::string_view final_path, FileIdentity expected)
{
    if (!has_only_normal_names(partial) || !has_only_normal_names(final_path))
        return io_failure(CopyIoKind::InvalidInput, "目的地相对路径含有不安全组件");
    // Plain names only from here: the last "/" parts each path into its parent and its name.
    const auto partial_slash = partial.rfind('/');
    // Unlike the final file, a partial directly in the root is refused: "x.tmp" has no slash and
    // ends here.
    if (partial_slash == std::string_view::npos)
        return io_failure(CopyIoKind::Other, "临时文件缺少父目录");
    const auto final_parts = TRY(final_parent_and_name(final_path));
    const auto partial_name = partial.substr(partial_slash + 1);
    if (!is_plain_name(partial_name))
        return io_failure(CopyIoKind::Other, "临时文件名称无效");
    if (partial_name.find('\0') != std::string_view::npos)
        return io_failure(CopyIoKind::InvalidInput, "临时文件名称含空字符");

    const auto partial_parent = partial.substr(0, partial_slash);
    auto partial_dir = TRY(directories.open(partial_parent, false));
    std::optional<HeldDirectories::Directory> final_dir;
    // Equal parent texts mean one directory. Leaving `final_dir` empty then makes
    // final_directory() answer with the partial's folder.
    if (partial_parent != final_parts.parent)
        final_dir = TRY(directories.open(final_parts.parent, false));
    // The members are filled by position and the first four are all strings, so a changed order
    // here or in the class would still compile.
    return FixedRenameParents{std::string(partial_parent),
                              std::string(final_parts.parent),
                              std::string(partial_name),
                              std::string(final_parts.name),
                              expected,
                              partial_dir,
                              final_dir};
}

namespace {

// A name missing in a folder held open because someone removed the folder itself: the destination
// is being deleted, not unplugged.
AppError missing_in(const FixedRenameParents& parents, AppError error)
{
    // ENOENT alone is ambiguous: the name may be gone from a folder that still exists. Only a
    // removed folder turns it into the vanished-folder error; everything else passes unchanged.
    if (error.os_error() == ENOENT &&
        (folder_removed(parents.partial_dir.fd) || folder_removed(parents.final_directory().fd)))
        return vanished_folder_error();
    return error;
}

// Expects the caller to have compared the partial with `parents.expected` already. Errors before
// the name is made return directly; later ones go through `held`, so each requested step still
// runs.
Result<void> install_at(const DestinationAnchor& anchor, const HeldDirectories& directories,
                        FixedRenameParents& parents, bool& published, ParentFlush flush, FolderCheck check)
{
    std::optional<AppError> held;
    auto renamed = platform::rename_no_replace(parents.partial_dir.fd, parents.partial_name.c_str(),
                                               parents.final_directory().fd, parents.final_name.c_str());
    if (renamed.is_error()) {
        if (renamed.error().os_error() == EEXIST)
            return io_failure(CopyIoKind::AlreadyExists, std::string(kFinalNameTakenText));
        return missing_in(parents, renamed.release_error());
    }
    if (*renamed == platform::NoReplaceRename::Renamed) {
        published = true;
    } else {
        // The volume cannot rename without replacing; a hard link cannot replace either.
        if (sys().linkat(parents.partial_dir.fd, parents.partial_name.c_str(), parents.final_directory().fd,
                         parents.final_name.c_str(), 0) != 0) {
            // errno is saved first because the calls below may overwrite it.
            int error = errno;
            if (error == EEXIST)
                return io_failure(CopyIoKind::AlreadyExists, std::string(kFinalNameTakenText));
            // missing_in hands back either the vanished-folder error or the one it was given, and
            // the text tells which. Without this test a deleted destination would be reported as
            // an unsupported volume.
            if (auto missing = missing_in(parents, AppError::io(error)); is_vanished_folder_text(missing.details()))
                return missing;
            auto system = AppError::io(error).details();
            // exchange returns the previous value, so of several threads arriving together just
            // one sees false and logs.
            if (!g_link_fallback_warned.exchange(true))
                log_target("kelvarin_lib::core::pipeline")
                    ->warn("目标文件系统不支持原子无覆盖 rename/hard-link，已安全停止写入:{}", system);
            return io_failure(CopyIoKind::Unsupported, fmt::format("目标文件系统无法提供安全的无覆盖发布：{}", system));
        }
        // Set before the partial name is removed: the file is already visible under its final
        // name, whatever the removal does.
        published = true;
        // A failed removal leaves the file with both names. The error is held, not returned, so
        // the flush and the checks still take place.
        if (sys().unlinkat(parents.partial_dir.fd, parents.partial_name.c_str(), 0) != 0)
            held = AppError::io(errno);
    }
    if (flush == ParentFlush::Now)
        hold(held, "正式文件发布后的目录同步失败", sync_parents(parents));
    if (check == FolderCheck::Now)
        hold(held, "正式文件发布后的目录身份复核失败", check_directories(anchor, directories, parents));
    // Not optional, unlike the two steps above: a caller that postpones flush and folder checks
    // still gets this proof for each file.
    hold(held, "正式文件发布后的文件身份复核失败",
         check_named_file(parents.final_directory().fd, parents.final_name, parents.expected));
    if (held)
        return *held;
    return {};
}

}  // namespace

Result<FixedRenameParents> install_partial_no_replace_held(const DestinationAnchor& anchor,
                                                           HeldDirectories& directories,
                                                           std::string_view partial, std::string_view final_path,
                                                           FileIdentity expected, bool& published, ParentFlush flush,
                                                           FolderCheck check)
{
    auto parents = TRY(FixedRenameParents::open_held(directories, partial, final_path, expected));
    // Compared before the rename, while nothing is published yet, so a swapped partial is refused
    // without its content ever appearing under the final name.
    struct stat info {};
    if (sys().fstatat(parents.partial_dir.fd, parents.partial_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return missing_in(parents, AppError::io(errno));
    if (!S_ISREG(info.st_mode) || FileIdentity{info.st_dev, info.st_ino} != expected)
        return io_failure(CopyIoKind::InvalidInput, "临时文件在传输期间被替换");
    TRY(install_at(anchor, directories, parents, published, flush, check));
    // The folders go back to the caller, who needs them for a flush or check it asked to do
    // itself.
    return parents;
}

Result<LinkedParent> link_unnamed_no_replace_held(const DestinationAnchor& anchor, HeldDirectories& directories,
                                                  int file, std::string_view final_path, FileIdentity expected,
                                                  bool& published, ParentFlush flush, FolderCheck check)
{
    if (!has_only_normal_names(final_path))
        return io_failure(CopyIoKind::InvalidInput, "目的地相对路径含有不安全组件");
    const auto parts = TRY(final_parent_and_name(final_path));
    auto folder = TRY(directories.open(parts.parent, false));
    // A string_view need not end in NUL, so the name is copied to get a C string.
    const std::string name(parts.name);
    if (auto linked = platform::link_unnamed_file(file, folder.fd, name.c_str()); linked.is_error()) {
        if (linked.error().os_error() == EEXIST)
            return io_failure(CopyIoKind::AlreadyExists, std::string(kFinalNameTakenText));
        if (linked.error().os_error() == ENOENT && folder_removed(folder.fd))
            return vanished_folder_error();
        return linked.release_error();
    }
    published = true;
    std::optional<AppError> held;
    if (flush == ParentFlush::Now)
        hold(held, "正式文件发布后的目录同步失败", platform::full_sync(folder.fd));
    if (check == FolderCheck::Now) {
        // The lambda keeps TRY's early return inside it: a failed root check then reaches `hold`
        // as a value instead of leaving the function before the file check.
        hold(held, "正式文件发布后的目录身份复核失败", [&]() -> Result<void> {
            TRY(check_root_in_place(anchor));
            return check_folder_in_place(directories, parts.parent, folder.identity, kFinalFolderReplacedText);
        }());
    }
    hold(held, "正式文件发布后的文件身份复核失败", check_named_file(folder.fd, name, expected));
    if (held)
        return *held;
    return LinkedParent{std::string(parts.parent), folder};
}

}  // namespace kelvarin::core::pipeline
