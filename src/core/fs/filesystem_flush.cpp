#include "core/fs/filesystem_flush.hpp"

#include "platform/files/file_calls.hpp"

#include <fcntl.h>

namespace kelvarin::core {

namespace {

// A descriptor of its own, so the caller's may close first. syncfs reports the write-back failures
// of the file system seen since this open: callers add a folder before the changes to flush.
Result<platform::UniqueFd> reopen(int fd)
{
    return platform::open_at(fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

Result<void> FileSystemFlush::add(int fd, dev_t device, ino_t inode, const platform::FilesystemTypes& types)
{
    TRY(add_filesystem(fd, device, types));
    if (!whole_.at(device) && !folders_.contains({device, inode}))
        folders_.emplace(std::pair{device, inode}, TRY(reopen(fd)));
    return {};
}

Result<void> FileSystemFlush::add_filesystem(int fd, dev_t device, const platform::FilesystemTypes& types)
{
    auto whole = whole_.find(device);
    if (whole == whole_.end())
        whole = whole_.emplace(device, platform::syncfs_covers_every_folder(TRY(types.type_name(fd)))).first;
    if (whole->second && !filesystems_.contains(device))
        filesystems_.emplace(device, TRY(reopen(fd)));
    return {};
}

void FileSystemFlush::absorb(FileSystemFlush&& other)
{
    whole_.merge(other.whole_);
    filesystems_.merge(other.filesystems_);
    folders_.merge(other.folders_);
}

bool FileSystemFlush::reaches_every_file(dev_t device) const
{
    const auto whole = whole_.find(device);
    return whole != whole_.end() && whole->second;
}

std::map<dev_t, AppError> FileSystemFlush::flush() const
{
    std::map<dev_t, AppError> failures;
    for (const auto& [device, fd] : filesystems_)
        if (auto flushed = platform::full_sync_filesystem(fd.get()); flushed.is_error())
            failures.try_emplace(device, flushed.release_error());
    for (const auto& [folder, fd] : folders_)
        if (auto flushed = platform::full_sync(fd.get()); flushed.is_error())
            failures.try_emplace(folder.first, flushed.release_error());
    return failures;
}

}  // namespace kelvarin::core
