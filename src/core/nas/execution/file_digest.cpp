/*
 * Hashes an open file by reading it from the start to end of file, feeding the same chunks to both
 * hashes. The result is accepted only if the stamps from before and after the read agree and the
 * bytes counted match the size. The digest functions that take a descriptor pick the link rule,
 * progress and retry policy, then share one loop around single passes; bytes in memory go through
 * a loop of their own without stamps. A pass moves the descriptor's offset, so two digests must
 * not run on one descriptor at once.
 */
#include "core/nas/execution/file_digest.hpp"

#include "core/encoding/hashing.hpp"
#include "core/fs/path_rules.hpp"
#include "core/nas/cancellation.hpp"
#include "core/nas/descriptors.hpp"
#include "core/nas/execution/parent_chain.hpp"
#include "platform/syscalls.hpp"
#include "platform/files/uncached_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvarin::core::nas {

namespace {

std::string flag_text(int fd, int command)
{
    int value = ::fcntl(fd, command);
    if (value < 0)
        return fmt::format("Err(Some({}))", errno);
    // F_GETFL returns status flags together with the access mode, so the mask keeps only the mode:
    // a descriptor opened O_RDWR | O_APPEND shows the value of O_RDWR alone.
    return fmt::format("Ok({})", command == F_GETFL ? (value & O_ACCMODE) : value);
}

AppError read_context(const AppError& error, std::uint64_t total, int fd)
{
    std::string detail = fmt::format("摘要 read [bytesRead={}", total);
    // EBADF is about the descriptor itself, so only then is its state added. The error code
    // already sits in `error`, so the fcntl calls may overwrite errno.
    if (error.kind() == ErrorKind::Io && error.os_error() == EBADF)
        detail += fmt::format(", fd={}, fdFlags={}, accessMode={}", fd, flag_text(fd, F_GETFD), flag_text(fd, F_GETFL));
    return operation_error(detail + "]", error);
}

Result<FileStamp> digest_stamp(int file, bool single_link, std::string_view label)
{
    auto info = regular(file, single_link);
    if (info.is_error())
        return operation_error(label, info.error());
    return FileStamp::of(info.value());
}

// One pass over the file between two looks at it.
struct Pass {
    FileStamp before;
    FileStamp after;
    std::uint64_t total = 0;
    FileDigest digest;
};

Result<Pass> read_once(int file, const Cancel& cancel, bool single_link, NetworkProgress* progress,
                       const ProgressSink* sink)
{
    Pass pass;
    pass.before = TRY(digest_stamp(file, single_link, "摘要读取前 metadata"));
    platform::request_uncached(file);
    // A retry starts with the offset at the end of the previous pass; without the rewind it would
    // read 0 bytes and fail the size comparison.
    if (::lseek(file, 0, SEEK_SET) < 0)
        return operation_error("摘要 seek", AppError::io(errno));
    Sha256Stream sha;
    Xxh64Stream xxh;
    std::vector<char> buffer(kNasChunkBytes);
    std::uint64_t& total = pass.total;
    for (;;) {
        auto cancelled = check_cancel(cancel);
        if (cancelled.is_error())
            return read_context(cancelled.error(), total, file);
        auto count = platform::sys().read(file, buffer.data(), buffer.size());
        // An interrupted read goes back through the cancellation check, so a signal neither fails
        // the digest nor delays a cancel.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return read_context(AppError::io(errno), total, file);
        if (count == 0)
            break;
        // Tested before adding, because an unsigned sum would wrap to a small number instead of
        // failing.
        if (total > std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(count))
            return invalid_data("文件大小超限");
        total += static_cast<std::uint64_t>(count);
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
        sha.update(chunk);
        xxh.update(chunk);
        if (progress) {
            progress->bytes_done += static_cast<std::uint64_t>(count);
            // `sink` is dereferenced whenever `progress` is set, so the two pointers must be given
            // together; the sink behind the pointer may itself be empty.
            if (*sink)
                (*sink)(*progress);
        }
    }
    pass.after = TRY(digest_stamp(file, single_link, "摘要读取后 metadata"));
    pass.digest = FileDigest{total, to_hex(sha.finish()), xxh.digest()};
    return pass;
}

// Every byte was read and the file is the same one of the same size: only its times moved.
bool only_times_moved(const Pass& pass)
{
    return pass.before.device == pass.after.device && pass.before.inode == pass.after.inode
        && pass.before.size == pass.after.size && pass.total == pass.after.size;
}

Result<FileDigest> digest_open_file(int file, const Cancel& cancel, bool single_link, NetworkProgress* progress,
                                    const ProgressSink* sink, bool archive_side, FileStamp* proven)
{
    // A file the run wrote on a share can take the server's time once while it is read back (see
    // read_while_steady): then, and only on the archive side, it is read again. A source whose
    // time moves has changed.
    for (std::size_t attempt = 0;; ++attempt) {
        // Kept so that a repeated pass isn't counted twice: with 5 MiB done before and a 2 MiB
        // file read two times, the count ends at 7 MiB, not 9.
        const auto counted = progress ? progress->bytes_done : 0;
        auto pass = TRY(read_once(file, cancel, single_link, progress, sink));
        // Equal stamps alone are not enough: a read that ended early at 60 of 100 bytes would
        // leave both stamps alike, and only the byte count shows it.
        if (pass.after == pass.before && pass.total == pass.before.size) {
            if (proven)
                *proven = pass.after;
            return pass.digest;
        }
        // The last test also keeps the index below in range. With three pauses, attempts 0 to 2
        // may sleep and read again, while attempt 3 fails, which makes four passes at most.
        if (!archive_side || !only_times_moved(pass) || attempt == std::size(kStampSettlePauses))
            return invalid_data(fmt::format("归档文件在校验期间发生变化；before={}, after={}, readSize={}",
                                            pass.before.text(), pass.after.text(), pass.total));
        if (progress)
            progress->bytes_done = counted;
        std::this_thread::sleep_for(kStampSettlePauses[attempt]);
    }
}

}  // namespace

Result<FileDigest> digest_file(int file, const Cancel& cancel)
{
    return digest_open_file(file, cancel, false, nullptr, nullptr, false, nullptr);
}

Result<FileDigest> digest_file_observed(int file, const Cancel& cancel, NetworkProgress& progress,
                                        const ProgressSink& sink, FileStamp* proven)
{
    return digest_open_file(file, cancel, true, &progress, &sink, true, proven);
}

Result<FileDigest> digest_source_observed(int file, const Cancel& cancel, NetworkProgress& progress,
                                          const ProgressSink& sink)
{
    return digest_open_file(file, cancel, false, &progress, &sink, false, nullptr);
}

Result<FileDigest> digest_reader(std::string_view bytes, const Cancel& cancel)
{
    Sha256Stream sha;
    Xxh64Stream xxh;
    // The `at == 0` test lets empty input enter the loop once, so cancellation is checked there
    // too. For 2.5 MiB the chunks start at 0, 1 and 2 MiB, and substr cuts the last to 0.5 MiB.
    for (std::size_t at = 0; at < bytes.size() || at == 0; at += kNasChunkBytes) {
        TRY(check_cancel(cancel));
        auto chunk = bytes.substr(at, kNasChunkBytes);
        sha.update(chunk);
        xxh.update(chunk);
        if (bytes.empty())
            break;
    }
    return FileDigest{bytes.size(), to_hex(sha.finish()), xxh.digest()};
}

Result<platform::UniqueFd> open_planned_source(int source_root, std::string_view relative_path)
{
    auto valid = validate_contained_relative_path("NAS 源路径", relative_path);
    if (valid.is_error())
        return as_io_other(valid.error());
    auto chain = TRY(ParentChain::open(source_root, relative_path, false, TRY(identity_rule_of(source_root))));
    auto file = TRY(open_at(chain.parent(), chain.file_name(), O_RDONLY));
    auto info = TRY(regular(file.get(), false));
    auto root_info = TRY(stat_of(source_root));
    // A different device number means a mount lies somewhere between the root and the file.
    if (root_info.st_dev != info.st_dev)
        return invalid_data("NAS 源文件切换了文件系统");
    // Runs after the file is open, so a folder swapped during the opening is noticed before the
    // descriptor is handed out.
    TRY(chain.revalidate());
    return file;
}

}  // namespace kelvarin::core::nas
