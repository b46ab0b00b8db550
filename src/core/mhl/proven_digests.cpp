/*
 * Computes XXH64 digests of open files and reuses an earlier one while the file's `fstat` identity
 * is unchanged. A caller first looks at the descriptor, then hands both to `digest`, which asks
 * `find` and reads the file only on a miss. The map is shared between calls without a lock.
 */
#include "core/mhl/proven_digests.hpp"

#include "core/mhl/file_hash.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>

namespace kelvarin::core::mhl {

namespace {

// Longer than the coarsest step of a file time (FAT's two seconds), with a second to spare.
constexpr time_t kSettledSeconds = 3;

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether `time` lies at least kSettledSeconds before `now`: a later write cannot fall in its tick.
bool settled_before(const timespec& time, const timespec& now) { return time.tv_sec + kSettledSeconds <= now.tv_sec; }

}  // namespace

Result<FileLook> look_at_file(int fd)
{
    // Clock before `fstat`: a delay between the two can only make the file seem younger, never
    // falsely settled.
    FileLook look;
    ::clock_gettime(CLOCK_REALTIME, &look.asked_at);
    if (platform::sys().fstat(fd, &look.info) != 0)
        return AppError::io(errno);
    return look;
}

std::optional<std::uint64_t> ProvenDigests::find(std::string_view relative, const struct stat& info) const
{
    auto found = by_path_.find(std::string(relative));
    if (found == by_path_.end())
        return std::nullopt;
    const auto& proven = found->second;
    // Change time also catches a write whose modification time was set back afterwards.
    if (proven.device != info.st_dev || proven.inode != info.st_ino || proven.size != info.st_size ||
        !same_time(proven.modified, info.st_mtim) || !same_time(proven.changed, info.st_ctim))
        return std::nullopt;
    return proven.digest;
}

Result<std::uint64_t> ProvenDigests::digest(std::string_view relative, platform::UniqueFd file, const FileLook& look)
{
    const auto& info = look.info;
    if (auto known = find(relative, info))
        return *known;
    auto digest = TRY(xxh64_of_reader(std::move(file)));
    // These stamps predate the read, so a write during it makes the next `find` miss. Modified at
    // 100 and asked at 102, 103 <= 102 fails and any older entry goes; asked at 103, it is kept.
    if (settled_before(info.st_mtim, look.asked_at) && settled_before(info.st_ctim, look.asked_at))
        by_path_.insert_or_assign(std::string(relative),
                                  Proven{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim, digest});
    else
        by_path_.erase(std::string(relative));
    return digest;
}

}  // namespace kelvarin::core::mhl
