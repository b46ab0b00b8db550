/*
 * Translates between errno values and a smaller set of failure kinds, and picks the text shown for
 * each. The kind travels inside the errno, so copy_io_kind reads back what io_failure put in and
 * the two switches have to stay in step. The text functions build on that classification; the last
 * two functions also ask the device layer about the disk, since an errno alone cannot tell whether
 * it is still there.
 */
#include "core/pipeline/io_failure.hpp"

#include "core/device/disk_not_connected.hpp"
#include "core/device/volume_queries.hpp"
#include "core/fs/vanished_folder.hpp"
#include "core/pipeline/copy_outcome.hpp"

#include <cerrno>

namespace kelvarin::core::pipeline {

// Several errnos share a kind, so a trip back through io_failure gives one representative: EPERM
// is PermissionDenied, which is written as EACCES, and EDQUOT comes back as ENOSPC.
CopyIoKind copy_io_kind(const AppError& error)
{
    if (error.kind() != ErrorKind::Io)
        return CopyIoKind::Other;
    switch (error.os_error()) {
    case ENOENT: return CopyIoKind::NotFound;
    case EACCES:
    case EPERM: return CopyIoKind::PermissionDenied;
    case EROFS: return CopyIoKind::ReadOnlyFilesystem;
    case ENOSPC:
    case EDQUOT: return CopyIoKind::StorageFull;
    case EEXIST: return CopyIoKind::AlreadyExists;
    case EINVAL: return CopyIoKind::InvalidInput;
    case EBADMSG: return CopyIoKind::InvalidData;
    case ENOTSUP:
    case ENOSYS: return CopyIoKind::Unsupported;
    case EINTR: return CopyIoKind::Interrupted;
    default: return CopyIoKind::Other;
    }
}

AppError io_failure(CopyIoKind kind, std::string text)
{
    int errnum = 0;
    switch (kind) {
    case CopyIoKind::NotFound: errnum = ENOENT; break;
    case CopyIoKind::PermissionDenied: errnum = EACCES; break;
    case CopyIoKind::ReadOnlyFilesystem: errnum = EROFS; break;
    case CopyIoKind::StorageFull: errnum = ENOSPC; break;
    case CopyIoKind::AlreadyExists: errnum = EEXIST; break;
    case CopyIoKind::InvalidInput: errnum = EINVAL; break;
    case CopyIoKind::InvalidData: errnum = EBADMSG; break;
    case CopyIoKind::Unsupported: errnum = ENOTSUP; break;
    case CopyIoKind::Interrupted: errnum = EINTR; break;
    // Zero matches no case in copy_io_kind, so it reads back as Other.
    case CopyIoKind::Other: errnum = 0; break;
    }
    return AppError::io(errnum, std::move(text));
}

std::string io_text(const AppError& error) { return error.kind() == ErrorKind::Io ? error.details() : error.message(); }

AppError app_error_as_io(const AppError& error)
{
    if (error.kind() == ErrorKind::Io)
        return error;
    return io_failure(CopyIoKind::InvalidInput, error.message());
}

std::string describe_io(const AppError& error)
{
    switch (copy_io_kind(error)) {
    // A folder of the run's removed under it is said as such: the disk is still there.
    case CopyIoKind::NotFound: return is_vanished_folder_text(io_text(error)) ? io_text(error) : "目标盘未挂载或已断开";
    case CopyIoKind::PermissionDenied: return "没有写入权限";
    case CopyIoKind::ReadOnlyFilesystem: return std::string(kReadOnlyText);
    case CopyIoKind::StorageFull: return std::string(kStorageFullText);
    default: return io_text(error);
    }
}

std::string destination_lost_text(const std::filesystem::path& root, const AppError& error)
{
    // The disk is asked about first because its removal can surface as many different errnos; the
    // error's own kind counts only when there is nothing to report here.
    if (auto away = device::disk_not_connected(root))
        return std::move(*away);
    if (copy_io_kind(error) == CopyIoKind::ReadOnlyFilesystem)
        return std::string(kReadOnlyText);
    return io_text(error);
}

AppError folder_missing(const AppError& error, const std::filesystem::path& root)
{
    // ENOENT alone is ambiguous, as a lost mount and a deleted folder can both give it; the mount
    // check tells them apart.
    if (error.os_error() == ENOENT && device::mount_available_for_path(root))
        return vanished_folder_error();
    return app_error_as_io(error);
}

}  // namespace kelvarin::core::pipeline
