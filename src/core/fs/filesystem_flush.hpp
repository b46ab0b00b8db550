#pragma once
// New entries in many folders made durable with one flush per file system they lie on (syncfs)
// instead of one fsync per folder: a batch of folders or files spread over a deep tree touches a
// folder per entry, and on a disk each fsync of a folder is a synchronous write of its own. On a
// file system whose syncfs does not stand for those fsyncs (FUSE, network clients) each folder is
// still flushed itself.
//
// syncfs reports a write-back failure of its file system only to descriptors opened before the
// failure, and to each of them once: a descriptor opened after another flush (another task's,
// another program's) already reported it answers success while the data never reached the disk.
// So a file system is only ever flushed through a descriptor remembered before the changes it is
// to make durable (`add_filesystem`); a folder on a file system not remembered so is flushed
// itself, which reports its own failures whenever it was opened.

#include "platform/unique_fd.hpp"
#include "platform/volumes/filesystem_type.hpp"
#include "result.hpp"

#include <map>
#include <optional>
#include <set>
#include <sys/types.h>
#include <utility>

namespace kelvarin::core {

class FileSystemFlush {
public:
    // Remembers the folder open at `fd` (device and inode `device`, `inode`) for `flush`: nothing
    // more where its file system was remembered by `add_filesystem` and one flush of it reaches
    // the folder, else the folder itself, opened again and kept open until then, so the caller's
    // descriptor may close first.
    Result<void> add(int fd, dev_t device, ino_t inode, const platform::FilesystemTypes& types);

    // Remembers the file system of the folder open at `fd` only where one flush of it reaches every
    // folder on it (elsewhere nothing). To be made before the changes it is to flush start (before
    // work on several threads starts, before the first write of a batch): its descriptor then
    // predates them, so its flush reports what any of them meets.
    Result<void> add_filesystem(int fd, dev_t device, const platform::FilesystemTypes& types);

    // Takes over what `other` remembers and this does not; where both remember the same file
    // system or folder, this one's descriptor, opened first, is kept.
    void absorb(FileSystemFlush&& other);

    // Whether the flush of the file system of `device` was remembered and stands for every file
    // and folder on it, so that none of them needs a flush of its own.
    bool reaches_every_file(dev_t device) const;

    // Whether the file system of `device`, as remembered by `add` or `add_filesystem`, keeps its
    // files in memory (platform::keeps_files_in_memory): none of them needs a flush or a drop of
    // its pages before it is read back.
    bool keeps_files_in_memory(dev_t device) const;

    // Flushes each remembered file system and folder once; answers the first failure on each
    // device. Where a file system's syncfs leaves the device's cache unflushed (exFAT, FAT, NTFS,
    // UDF, HFS), an fsync on the same descriptor follows it, which ends with that cache flush:
    // durable means on the medium.
    std::map<dev_t, AppError> flush() const;

    // As `flush`, except for each file system in `flushed`: that one was flushed already, after
    // every change this one is to make durable and through a descriptor opened before them
    // (`flush_shared`), so its outcome there (a failure, or none) is taken instead of flushing it
    // again.
    std::map<dev_t, AppError> flush(const std::map<dev_t, std::optional<AppError>>& flushed) const;

    // The file systems among `devices` that this one remembers and whose one syncfs ends with the
    // flush of the device's cache: each flushed once, through the descriptor remembered here, with
    // its outcome. The file systems whose syncfs leaves that cache flush out are left to each
    // `flush` as before (syncfs then fsync through its own descriptor).
    std::map<dev_t, std::optional<AppError>> flush_shared(const std::set<dev_t>& devices) const;

    // The file systems remembered by `add_filesystem`.
    std::set<dev_t> filesystems() const;

private:
    struct Kind {
        bool whole = false;         // one syncfs reaches every folder on it
        bool cache_flush = false;   // that syncfs also flushes the device's cache
        bool memory = false;        // its files live in memory: their pages are the medium
    };
    Result<Kind> kind_of(int fd, dev_t device, const platform::FilesystemTypes& types);

    std::map<dev_t, Kind> kinds_;
    std::map<dev_t, platform::UniqueFd> filesystems_;
    std::map<std::pair<dev_t, ino_t>, platform::UniqueFd> folders_;
};

}  // namespace kelvarin::core
