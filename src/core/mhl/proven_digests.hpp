#pragma once
// The digests one task has already read from the files below one folder, so that proving the same
// file again within the task reads it only when it may have changed. A digest stands for a file
// while the file still has the identity it had when it was read: the same relative path, device,
// inode, size, modification and change time. A write changes those times, unless it falls in the
// same tick of the file system's clock as the last write before the read (FAT counts in steps of
// two seconds): so a digest is kept only for a file whose times were already some seconds old
// when it was looked at, and a file written just before the read is read again each time.

#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

namespace kelvarin::core::mhl {

// What `fstat` told of an open file, and the wall clock just before it was asked.
struct FileLook {
    struct stat info {};
    timespec asked_at{};
};

// Looks at the open file `fd`: the clock first, then `fstat`.
Result<FileLook> look_at_file(int fd);

class ProvenDigests {
public:
    // The digest of `file`, open at `relative` below the folder and looked at as `look`: the one
    // read earlier while the file kept its identity, else read now (and kept when it may be).
    Result<std::uint64_t> digest(std::string_view relative, platform::UniqueFd file, const FileLook& look);

private:
    struct Proven {
        dev_t device;
        ino_t inode;
        off_t size;
        timespec modified;
        timespec changed;
        std::uint64_t digest;
    };
    std::optional<std::uint64_t> find(std::string_view relative, const struct stat& info) const;

    std::unordered_map<std::string, Proven> by_path_;
};

}  // namespace kelvarin::core::mhl
