/*
 * Reads, checks and removes owner markers relative to a pinned directory's descriptor. The public
 * functions all go through read_owner_marker_expected_at_guard, which opens the marker, bounds its
 * size and parses it; content that does not parse leads to completing an interrupted install, but
 * only when the caller named an expected owner. The scoped readers add a scope check to that
 * result, and removal reads through it twice, before and after the unlink. Nothing is remembered
 * between calls: each opens the directory and the marker afresh.
 */
#include "core/ownership/owner_markers.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_recovery_record.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvarin::core {

using platform::sys;
using platform::UniqueFd;

namespace {

using OptionalOwner = std::optional<ProjectOwner>;

// A marker whose content does not parse, read with an expected owner: the only case in which a
// reader writes. The file is finished only when its recovery record proves it is an unfinished
// exclusive install of exactly that owner; anything else stays as found.
Result<OptionalOwner> complete_interrupted_install(const StableDirectoryGuard& guard, int metadata,
                                                   const std::string& name, int file, const ProjectOwner& expected)
{
    auto record = TRY(read_owner_exclusive_state(file));
    // A damaged record already failed in the read above, so this case is a file with no record at
    // all: nothing proves an unfinished install, and it is refused unchanged.
    if (!record)
        return AppError::other("项目身份标记损坏，已停止写入");
    TRY(record->owner.validate_identity());
    auto bytes = TRY(owner_marker_bytes(expected));
    // Size and hash are compared with the bytes the expected owner would produce, not with what
    // the file holds now, since a crash may have cut that short. A file with 120 of 300 bytes
    // still passes when its record says 300 and carries their hash.
    if (record->owner != expected || !owner_exclusive_state_matches(*record, expected, bytes))
        return AppError::other("ExFAT 项目身份恢复标记与外部身份依据不一致，已保留给人工处理");
    // A record already in phase Complete causes no write: the call then only compares the content
    // and fails on a difference.
    TRY(complete_owner_marker_on_open_file(guard, metadata, name, file, *record, expected, bytes));
    TRY(expected.validate_identity());
    return OptionalOwner(expected);
}

// Passes an error through and leaves an absent marker as nullopt, so only a present owner can fail
// on its scope.
Result<OptionalOwner> read_with_scope(Result<OptionalOwner> read, OwnerScope scope)
{
    auto owner = TRY(std::move(read));
    if (owner)
        TRY(owner->validate(scope));
    return owner;
}

}  // namespace

Result<OptionalOwner> read_owner_marker_expected_at_guard(const StableDirectoryGuard& guard,
                                                          std::string_view marker_path,
                                                          const OptionalOwner& expected)
{
    auto metadata = TRY(open_owner_metadata_directory(guard.fd(), false));
    if (!metadata)
        return OptionalOwner();
    auto name = TRY(owner_marker_file_name(marker_path));
    // Non-blocking, so a FIFO in the marker's place cannot stall the open; read-write when the
    // marker may have to be completed.
    int access = expected ? O_RDWR : O_RDONLY;
    auto opened = platform::open_at(metadata->get(), name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened.is_error()) {
        // Only ENOENT counts as absent. A symbolic link at the name fails under O_NOFOLLOW with a
        // different error, so it is not mistaken for a free name.
        if (opened.error().os_error() == ENOENT)
            return OptionalOwner();
        return opened.release_error();
    }
    auto file = opened.release_value();
    struct stat info {};
    if (sys().fstat(file.get(), &info) != 0)
        return AppError::io(errno);
    if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kOwnerMarkerMaxBytes)
        return AppError::other("项目身份标记不是安全的普通文件");
    // Asks for one byte more than allowed, so that a file that grew after the fstat shows itself:
    // with a limit of 4096, getting 4097 bytes means too large, while exactly 4096 is accepted.
    auto bytes = TRY(read_from_start(file.get(), kOwnerMarkerMaxBytes + 1));
    if (bytes.size() > kOwnerMarkerMaxBytes)
        return AppError::other("项目身份标记异常过大");

    auto owner = parse_project_owner(bytes);
    // Content that parses is returned whichever owner it names, even when `expected` is another
    // one. Callers that need a particular owner must compare the result themselves.
    if (owner.has_value()) {
        TRY(owner->validate_identity());
        return OptionalOwner(owner.release_value());
    }
    // With no expected owner there is nothing to hold a recovery record against, and the
    // descriptor is read-only, so not even an intact record is acted on.
    if (!expected)
        return AppError::other("项目身份标记损坏，缺少外部身份依据，已停止自动恢复");
    return complete_interrupted_install(guard, metadata->get(), name, file.get(), *expected);
}

Result<OptionalOwner> read_owner_marker_at_guard(const StableDirectoryGuard& guard, std::string_view marker_path,
                                                 OwnerScope scope)
{
    return read_with_scope(read_owner_marker_expected_at_guard(guard, marker_path, std::nullopt), scope);
}

Result<OptionalOwner> read_expected_owner_marker_at_guard(const StableDirectoryGuard& guard,
                                                          std::string_view marker_path, OwnerScope scope,
                                                          const ProjectOwner& expected)
{
    return read_with_scope(read_owner_marker_expected_at_guard(guard, marker_path, expected), scope);
}

Result<void> reject_conflicting_owner_marker_at_guard(const StableDirectoryGuard& guard,
                                                      std::string_view marker_path, OwnerScope scope)
{
    // A marker that is damaged or has another scope ends in the error TRY returns, so success
    // means that the marker is absent.
    if (TRY(read_owner_marker_at_guard(guard, marker_path, scope)))
        return AppError::other("目录同时出现了冲突的项目身份标记，已停止写入");
    return {};
}

Result<void> revalidate_directory_owner_at_guard(const StableDirectoryGuard& guard, const ProjectOwner& owner)
{
    // Passing the owner lets a half-written shared marker of that owner be finished here instead
    // of being reported as damaged.
    auto found = TRY(read_owner_marker_expected_at_guard(guard, kDirectoryOwnerMarker, owner));
    if (!found)
        return AppError::other(std::string(kDirectoryOwnerMarkerMissing));
    if (*found != owner)
        return AppError::other("目录的共享身份已经改变，已停止写入");
    return {};
}

Result<void> remove_matching_owner_marker_at_guard(const StableDirectoryGuard& guard, std::string_view marker_path,
                                                   const ProjectOwner& expected)
{
    // An interrupted install of `expected` is completed first and then removed like any other
    // marker.
    auto found = TRY(read_owner_marker_expected_at_guard(guard, marker_path, expected));
    if (!found)
        return {};
    if (*found != expected)
        return AppError::other("项目身份标记与要解除的项目不匹配，已停止操作");

    auto metadata = TRY(open_owner_metadata_directory(guard.fd(), false));
    // The marker was read a moment ago, so a missing directory now is a change under way and an
    // error, unlike the absent marker above.
    if (!metadata)
        return AppError::other("项目元数据目录在解除前消失");
    auto name = TRY(owner_marker_file_name(marker_path));
    // Checked once more on a descriptor of its own: the name is unlinked only while it is this
    // very file with this very content. Non-blocking in case a FIFO was swapped in.
    auto file = TRY(platform::open_at(metadata->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (sys().fstat(file.get(), &info) != 0)
        return AppError::io(errno);
    if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kOwnerMarkerMaxBytes)
        return AppError::other("要解除的项目身份标记不是安全的普通文件");
    auto bytes = TRY(read_from_start(file.get(), kOwnerMarkerMaxBytes + 1));
    if (bytes.size() > kOwnerMarkerMaxBytes)
        return AppError::other("要解除的项目身份标记不是安全的普通文件");
    auto owner = parse_project_owner(bytes);
    // This second look never repairs: the first read returned a valid owner, so content that no
    // longer parses has changed since.
    if (owner.is_error())
        return AppError::other("要解除的项目身份标记已经损坏");
    TRY(owner->validate_identity());
    if (*owner != expected)
        return AppError::other("项目身份标记在解除前发生变化，已停止操作");

    struct stat entry {};
    if (sys().fstatat(metadata->get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return AppError::io(errno);
    // Equal content is not enough, the name must still denote the file just read. This comes
    // directly before the unlink because unlinkat acts on a name, not on the open descriptor.
    if (entry.st_dev != info.st_dev || entry.st_ino != info.st_ino)
        return AppError::other("项目身份标记在解除前被替换，已停止操作");
    if (sys().unlinkat(metadata->get(), name.c_str(), 0) != 0)
        return AppError::io(errno);
    // The entry belongs to the directory, so the directory has to be flushed for the removal to
    // survive a crash.
    TRY(platform::full_sync(metadata->get()));

    // Without an expected owner this last look opens read-only and can complete nothing. A marker
    // of the same owner counts as a failure too.
    if (TRY(read_owner_marker_expected_at_guard(guard, marker_path, std::nullopt)))
        return AppError::other("项目身份标记解除后仍然存在，已停止操作");
    return {};
}

}  // namespace kelvarin::core
