#pragma once
// New entries in many folders made durable with one flush per file system they lie on (syncfs)
// instead of one fsync per folder: a batch of folders or files spread over a deep tree touches a
// folder per entry, and on a disk each fsync of a folder is a synchronous write of its own. On a
// file system whose syncfs does not stand for those fsyncs (FUSE, network clients) each folder is
// still flushed itself.

#include "platform/unique_fd.hpp"
#include "platform/volumes/filesystem_type.hpp"
#include "result.hpp"

#include <map>
#include <sys/types.h>
#include <utility>

namespace kelvarin::core {

class FileSystemFlush {
public:
    // Remembers the folder open at `fd` (device and inode `device`, `inode`) for `flush`: its file
    // system, or the folder itself where one flush of the file system does not reach it. What is
    // remembered is opened again and kept open until then, so the caller's descriptor may close
    // first; added before the changes it is to flush, it reports their write-back failures.
    Result<void> add(int fd, dev_t device, ino_t inode, const platform::FilesystemTypes& types);

    // Remembers the file system of the folder open at `fd` only where one flush of it reaches every
    // folder on it (elsewhere nothing). Made before work on several threads starts, its descriptor
    // predates their changes, so its flush reports what any of them meets.
    Result<void> add_filesystem(int fd, dev_t device, const platform::FilesystemTypes& types);

    // Takes over what `other` remembers and this does not; where both remember the same file
    // system or folder, this one's descriptor, opened first, is kept.
    void absorb(FileSystemFlush&& other);

    // Whether the flush of the file system of `device`, once added, stands for every file and
    // folder on it, so that none of them needs a flush of its own.
    bool reaches_every_file(dev_t device) const;

    // Flushes each remembered file system and folder once; answers the first failure on each device.
    std::map<dev_t, AppError> flush() const;

private:
    std::map<dev_t, bool> whole_;   // per device: one syncfs reaches every folder on it
    std::map<dev_t, platform::UniqueFd> filesystems_;
    std::map<std::pair<dev_t, ino_t>, platform::UniqueFd> folders_;
};

}  // namespace kelvarin::core
