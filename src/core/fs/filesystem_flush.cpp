/*
 * Remembers what has to be flushed as open descriptors: one for a whole file system where a single
 * flush covers it, otherwise one for each folder. Adding first settles the device's kind, which is
 * asked for once and then reused. Flushing goes through file systems before folders and carries on
 * after a failure, collecting errors by device. Each device in filesystems_ must also have an
 * entry in kinds_, because flushing looks it up with at().
 */
#include "core/fs/filesystem_flush.hpp"

#include "platform/files/file_calls.hpp"

#include <fcntl.h>

namespace kelvarin::core {

namespace {

// A descriptor of its own, so the caller's may close first. syncfs reports the write-back failures
// of the file system seen since this open.
Result<platform::UniqueFd> reopen(int fd)
{
    // Opening "." makes a new open file description; a dup would share the caller's, along with
    // its record of errors already reported.
    return platform::open_at(fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

// A failed type lookup stores nothing, so the next call for that device asks again.
Result<FileSystemFlush::Kind> FileSystemFlush::kind_of(int fd, dev_t device, const platform::FilesystemTypes& types)
{
    auto known = kinds_.find(device);
    if (known == kinds_.end()) {
        const auto name = TRY(types.type_name(fd));
        known = kinds_
                    .emplace(device, Kind{platform::syncfs_covers_every_folder(name),
                                          platform::syncfs_flushes_device_cache(name),
                                          platform::keeps_files_in_memory(name)})
                    .first;
    }
    return known->second;
}

Result<void> FileSystemFlush::add(int fd, dev_t device, ino_t inode, const platform::FilesystemTypes& types)
{
    const auto kind = TRY(kind_of(fd, device, types));
    // A kind that could be flushed whole is not enough: until add_filesystem has remembered the
    // device, its folders are kept one by one.
    if ((kind.whole && filesystems_.contains(device)) || folders_.contains({device, inode}))
        return {};
    folders_.emplace(std::pair{device, inode}, TRY(reopen(fd)));
    return {};
}

Result<void> FileSystemFlush::add_filesystem(int fd, dev_t device, const platform::FilesystemTypes& types)
{
    const auto kind = TRY(kind_of(fd, device, types));
    if (kind.whole && !filesystems_.contains(device))
        filesystems_.emplace(device, TRY(reopen(fd)));
    return {};
}

void FileSystemFlush::absorb(FileSystemFlush&& other)
{
    // merge moves only the keys missing here and leaves duplicates in `other`. The kinds must come
    // along, since flush needs one for each file system taken over.
    kinds_.merge(other.kinds_);
    filesystems_.merge(other.filesystems_);
    folders_.merge(other.folders_);
}

bool FileSystemFlush::reaches_every_file(dev_t device) const
{
    const auto kind = kinds_.find(device);
    return kind != kinds_.end() && kind->second.whole && filesystems_.contains(device);
}

bool FileSystemFlush::keeps_files_in_memory(dev_t device) const
{
    const auto kind = kinds_.find(device);
    return kind != kinds_.end() && kind->second.memory;
}

std::map<dev_t, AppError> FileSystemFlush::flush() const
{
    return flush({});
}

std::map<dev_t, AppError> FileSystemFlush::flush(const std::map<dev_t, std::optional<AppError>>& flushed) const
{
    std::map<dev_t, AppError> failures;
    for (const auto& [device, fd] : filesystems_) {
        // With flushed = {8: none, 9: error}, device 8 is skipped as done and 9 is skipped but
        // listed as failed. Folders remembered on either are still flushed below.
        if (auto done = flushed.find(device); done != flushed.end()) {
            if (done->second)
                failures.try_emplace(device, *done->second);
            continue;
        }
        auto synced = platform::full_sync_filesystem(fd.get());
        // The fsync runs only after a successful syncfs, so it cannot overwrite that call's error.
        if (!synced.is_error() && !kinds_.at(device).cache_flush)
            synced = platform::full_sync(fd.get());
        if (synced.is_error())
            failures.try_emplace(device, synced.release_error());
    }
    // try_emplace keeps an earlier failure of the same device, so a folder's error never hides its
    // file system's.
    for (const auto& [folder, fd] : folders_)
        if (auto synced = platform::full_sync(fd.get()); synced.is_error())
            failures.try_emplace(folder.first, synced.release_error());
    return failures;
}

std::map<dev_t, std::optional<AppError>> FileSystemFlush::flush_shared(const std::set<dev_t>& devices) const
{
    std::map<dev_t, std::optional<AppError>> outcomes;
    for (auto device : devices) {
        const auto fd = filesystems_.find(device);
        // A device passed over here gets no entry, which `flush` reads as not yet flushed; an
        // entry holding nullopt means flushed without error.
        if (fd == filesystems_.end() || !kinds_.at(device).cache_flush)
            continue;
        auto synced = platform::full_sync_filesystem(fd->second.get());
        outcomes.emplace(device, synced.is_error() ? std::optional(synced.release_error()) : std::nullopt);
    }
    return outcomes;
}

std::set<dev_t> FileSystemFlush::filesystems() const
{
    std::set<dev_t> devices;
    for (const auto& entry : filesystems_)
        devices.insert(entry.first);
    return devices;
}

}  // namespace kelvarin::core
