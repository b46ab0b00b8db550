/*
 * Stores a project's JSON record as a numbered file inside the project's own directory and
 * succeeds after reading an equal record back. Guards are taken from the root down to the
 * snapshots directory; a loop then claims a number, writes, lists the directory and retries above
 * anything newer. The compatibility file comes next, and last the newest generation is parsed and
 * compared with the project. The two entry points for held directories check the owner's project
 * id, delegate to the path-based function and revalidate the held directory on both sides of the
 * write.
 */
#include "core/project/project_snapshot_writer.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/fs/durability.hpp"
#include "core/fs/guarded_child_directories.hpp"
#include "core/fs/new_file_creation.hpp"
#include "core/project/project_snapshot_generations.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvarin::core {

namespace {

using platform::sys;

// Other writers (a second process, an archive finishing) may take every number we try; past
// this many attempts the directory is too busy to trust and the write stops.
constexpr int kMaxAttempts = 32;
constexpr std::string_view kGenerationLabel = "项目快照版本";
constexpr std::string_view kCompatibilityName = "project.json";

// Writes one generation named `name` and proves it: the bytes read back through the descriptor
// written and through a second open by name, which must be the same file. Answers the file's
// identity, or nothing when the name was already taken.
Result<std::optional<FileIdentity>> write_generation(const ProjectSnapshotGenerations& generations,
                                                     const std::string& name, std::string_view bytes,
                                                     const platform::FilesystemTypes& types)
{
    auto created = generations.open_file(name, true, kGenerationLabel);
    if (created.is_error()) {
        // A taken name is an ordinary outcome, told apart by its errno so that the caller can move
        // on to another number; other failures end the write.
        if (created.error().kind() == ErrorKind::Io && created.error().os_error() == EEXIST)
            return std::optional<FileIdentity>();
        return created.release_error();
    }
    auto file = created.release_value();
    TRY(platform::write_all(file.get(), bytes));
    TRY(platform::full_sync(file.get()));
    TRY(require_supported_storage_protocol(file.get(), types));
    TRY(platform::full_sync(file.get()));
    // Taken before the checks below because the reopened file is compared with it, and the caller
    // later matches it against the directory listing.
    auto identity = TRY(identity_of(file.get()));

    if (TRY(ProjectSnapshotGenerations::read_open_file(file.get(), kGenerationLabel)) != bytes)
        return AppError::other("项目快照版本写入后校验失败");
    // The read above covers the file behind our descriptor; this one covers the name, which would
    // lead elsewhere if another file had been renamed over it.
    auto reopened = TRY(generations.open_file(name, false, kGenerationLabel));
    if (TRY(identity_of(reopened.get())) != identity ||
        TRY(ProjectSnapshotGenerations::read_open_file(reopened.get(), kGenerationLabel)) != bytes)
        return AppError::other("项目快照版本在重新打开时被替换");
    TRY(generations.directory().revalidate());
    return std::optional<FileIdentity>(identity);
}

// Creates `.kelvarin/project.json` when it is missing; an existing file keeps its content.
Result<void> ensure_compatibility_file(const StableDirectoryGuard& root, const StableDirectoryGuard& metadata,
                                       std::string_view bytes)
{
    struct stat info {};
    // The link itself is examined, not its target, so even a link to a regular file is refused
    // below instead of being accepted as the compatibility file.
    if (sys().fstatat(metadata.fd(), std::string(kCompatibilityName).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(info.st_mode))
            return {};
        return AppError::other("项目快照兼容文件已被非普通文件占用，已停止写入");
    }
    // Nothing but a missing entry leads on to creation; a permission or device error must not be
    // read as absence.
    if (errno != ENOENT)
        return AppError::io(errno);
    TRY(create_new_at_existing_root(root.path(), ".kelvarin/project.json", "项目快照兼容文件", bytes));
    return {};
}

}  // namespace

Result<void> write_project_snapshot_at_existing_root(const models::Project& project,
                                                     const std::filesystem::path& root_path,
                                                     const platform::FilesystemTypes& types)
{
    const auto bytes = models::to_pretty_json(project);
    auto root = TRY(StableDirectoryGuard::acquire(root_path, "项目目录", false, types));
    auto metadata = TRY(acquire_child_directory_at_guard(root, ".kelvarin", "项目元数据目录"));
    auto generation_directory = TRY(acquire_child_directory_at_guard(metadata, "project-snapshots", "项目快照版本目录"));
    // Acquiring the children took time and may have created directories, so the whole chain is
    // checked again before the first number is chosen.
    TRY(root.revalidate());
    TRY(metadata.revalidate());
    TRY(generation_directory.revalidate());
    ProjectSnapshotGenerations generations(std::move(generation_directory));

    auto sequence = TRY(generations.next_sequence());
    // A generation above the limit could be written but not read back. Exactly 1,048,576 bytes
    // pass; one more is refused before a generation file exists.
    if (bytes.size() > kProjectSnapshotMaxBytes)
        return AppError::other("项目快照过大，已停止写入");

    bool committed = false;
    // An attempt ends uncommitted either because the name was taken or because a newer generation
    // appeared. Example: we write 1, another process adds 2, the listing shows 2 as newest, so we
    // write again as 3 and 1 stays behind.
    for (int attempt = 0; attempt < kMaxAttempts && !committed; ++attempt) {
        const auto name = project_snapshot_generation_name(sequence);
        auto identity = TRY(write_generation(generations, name, bytes, types));
        if (identity) {
            // Another writer may have committed a newer generation while ours was written;
            // ours then stays as an older generation and the write goes on above the newest.
            auto candidates = TRY(generations.candidates("项目快照"));
            const auto* newest = newest_project_snapshot_generation(candidates);
            // The identity is compared as well as the name, so a different file under our name
            // does not count as ours. A token name with the same number does not outrank ours,
            // because "-" sorts below ".".
            committed = newest && newest->name == name && newest->sequence == sequence &&
                        FileIdentity{newest->device, newest->inode} == *identity;
        }
        if (!committed)
            sequence = TRY(generations.next_sequence());
    }
    if (!committed)
        return AppError::other("项目快照持续被其他进程更新，已停止本次提交");

    TRY(ensure_compatibility_file(root, metadata, bytes));

    // Listed afresh, since another writer may have added a generation after the loop. The check is
    // on the newest record, whoever wrote it: equal content passes, different content fails the
    // call although our own generation remains.
    auto candidates = TRY(generations.candidates("项目快照"));
    const auto* newest = newest_project_snapshot_generation(candidates);
    if (!newest)
        return AppError::other("项目快照版本写入后校验失败");
    auto stored = models::read_project_text(TRY(generations.read(*newest, kGenerationLabel)));
    // The parser's details are passed on when it gives some, otherwise its general message, so the
    // error text does not come out empty for want of details.
    if (stored.is_error())
        return AppError::json(stored.error().details().empty() ? stored.error().message() : stored.error().details());
    if (stored.value() != project)
        return AppError::other("项目快照版本写入后校验失败");
    return {};
}

Result<void> write_project_snapshot_to_owned_root(const models::Project& project, const OwnedProjectRoot& root)
{
    if (root.owner().project_id != project.id)
        return AppError::other("项目快照与根目录身份不匹配");
    TRY(root.revalidate());
    auto recorded = TRY(require_existing_real_directory(project.root_path, "项目目录"));
    // Both paths are compared as text after normalising, so "/a/./b" and "/a/b" count as equal.
    // This keeps a record whose path has moved on from being written into the old root.
    if (recorded.lexically_normal() != root.path().lexically_normal())
        return AppError::other("项目快照的目录与持久身份不一致");
    TRY(write_project_snapshot_at_existing_root(project, root.path(), root.guard().filesystem_types()));
    // The write opened the directory again by path with guards of its own, so the held root is
    // checked once more before success is reported.
    return root.revalidate();
}

Result<void> write_project_snapshot_to_owned_archive(const models::Project& project,
                                                     const OwnedArchiveTarget& archive)
{
    // The project's recorded path plays no part here: the destination is the held archive's path,
    // and the project id ties the two together.
    if (archive.owner().project_id != project.id)
        return AppError::other("归档快照与目录身份不匹配");
    TRY(archive.revalidate());
    TRY(write_project_snapshot_at_existing_root(project, archive.path(), archive.guard().filesystem_types()));
    return archive.revalidate();
}

}  // namespace kelvarin::core
