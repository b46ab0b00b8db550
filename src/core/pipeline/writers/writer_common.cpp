#include "core/pipeline/writers/target_writer.hpp"

#include "platform/files/file_calls.hpp"
#include "platform/files/uncached_io.hpp"

#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>

namespace kelvarin::core::pipeline {

namespace {

// Write-back is started per range of this size rather than per chunk: one call per 1 MiB chunk
// only adds system calls.
constexpr std::uint64_t kWritebackBytes = 8 * 1024 * 1024;

// In a run that reads nothing back, a file shorter than this has its write-back left to the flush
// that makes it durable: started alone, each is a request to the disk of its own, submitted on the
// writing thread, where the flush writes a batch's small files back together (a deep tree's
// transfer spent a fifth of its CPU starting them). A longer file's early start lets the disk work
// while the next files are read (files of 1 MiB took two thirds longer to copy without it), and a
// run that verifies its copies was measured slower without it at every size (a card job of 16 KiB
// files a third slower).
constexpr std::uint64_t kSmallFileBytes = 256 * 1024;

}  // namespace

Result<std::uint64_t> receive_and_write(int fd, const std::filesystem::path& root, ChunkReceiver& receiver,
                                        const StreamContext& context, bool write_back)
{
    std::uint64_t total = 0;
    std::uint64_t flushed = 0;    // bytes whose write-back has been started
    std::uint64_t released = 0;   // bytes written back and dropped from memory
    while (auto chunk = receiver.receive()) {
        if (context.cancelled())
            return cancelled_error();
        std::string_view bytes(reinterpret_cast<const char*>(chunk->data()), chunk->size());
        TRY(platform::write_all(fd, bytes));
        total += bytes.size();
        // Start write-back of every few MiB at once: the disk works while the next chunks are
        // read, and the file's final flush has little left to do. The range started one step
        // earlier has had this step's writes to reach the disk: once it has, its pages are
        // dropped, so a file holds at most two ranges in memory however long it is.
        if (write_back && total - flushed >= kWritebackBytes) {
            platform::start_writeback(fd, static_cast<off_t>(flushed), static_cast<off_t>(total - flushed));
            if (flushed > released)
                TRY(platform::release_written_range(fd, static_cast<off_t>(released),
                                                    static_cast<off_t>(flushed - released)));
            released = flushed;
            flushed = total;
        }
        context.progress->observe_written(root, total);
    }
    const bool left_to_flush = total < kSmallFileBytes && context.verify_mode == verify::VerifyMode::None;
    if (write_back && total > flushed && !left_to_flush)
        platform::start_writeback(fd, static_cast<off_t>(flushed), static_cast<off_t>(total - flushed));
    return total;
}

bool request_uncached_for_verification(int fd, const StreamContext& context)
{
    if (context.verify_mode == verify::VerifyMode::None)
        return false;
    const bool uncached = platform::request_uncached(fd);
    if (!uncached)
        context.uncached_unavailable->store(true);
    return uncached;
}

void set_modification_time(int fd, const FileTime& time)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time.seconds);
    times[1].tv_nsec = static_cast<long>(time.nanos);
    (void)::futimens(fd, times);
}

}  // namespace kelvarin::core::pipeline
