#include "core/verify/destination_verification.hpp"

#include "core/fs/beneath_opener.hpp"
#include "core/test_point.hpp"
#include "core/verify/content_mismatch.hpp"
#include "core/encoding/hashing.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "platform/io_error_kind.hpp"
#include "platform/syscalls.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/files/uncached_io.hpp"
#include "platform/volumes/filesystem_type.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <span>
#include <sys/stat.h>

namespace kelvarin::core::verify {

using platform::sys;

namespace {

std::string_view mode_name(VerifyMode mode) { return mode == VerifyMode::Full ? "完整校验" : "快速校验"; }

// After a summary whose reads may have come from the system's cache.
constexpr std::string_view kMaybeCachedText = "(存储设备不支持不缓存 I/O,本次可能包含缓存读取)";

enum class Reading { Done, Cancelled, Failed };

// Files read back between two looks at the root within one folder: a root moved away in the middle
// of a long folder costs at most these, said to be not checked although they were read.
constexpr std::size_t kFilesPerRootLook = 256;

struct ReadBack {
    Reading state = Reading::Done;
    std::uint64_t digest = 0;
    int error = 0;
};

// Reads the file to its end. `expected` is the size the file had when it was checked: a read that
// brings the file to that size while answering less than was asked for has met the end of the
// file already, so the read that would answer 0 is left out (one system call per file of a card
// of stills). A file that grew since its check reads on to its new end, as before.
ReadBack hash_whole_file(int fd, std::uint64_t expected, bool drop_pages, std::span<std::byte> buffer,
                         pipeline::Progress* progress, const std::atomic<bool>& cancel)
{
    Xxh64Stream hash;
    off_t offset = 0;
    for (;;) {
        ssize_t got = sys().read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {Reading::Failed, 0, errno};
        }
        if (got == 0)
            return {Reading::Done, hash.digest(), 0};
        hash.update(buffer.first(static_cast<std::size_t>(got)));
        if (drop_pages)
            platform::drop_cached_range(fd, offset, got);
        offset += got;
        if (progress)
            progress->bytes_done.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
        if (cancel.load(std::memory_order_relaxed))
            return {Reading::Cancelled, 0, 0};
        if (static_cast<std::size_t>(got) < buffer.size() && static_cast<std::uint64_t>(offset) == expected)
            return {Reading::Done, hash.digest(), 0};
    }
}

// A target opened and checked for reading back, its cached pages dropped so the read comes from
// the medium, and its first block already asked of the medium; or the issue that stops its check.
struct PreparedReadBack {
    platform::UniqueFd file;
    bool uncached = false;
    std::string issue;
    bool missing = false;   // nothing at its path
    bool in_memory = false;   // on a file system that keeps its files in memory: no page to drop
};

// Where `root` leads now (links followed), or nothing when it leads nowhere.
std::optional<FileIdentity> root_identity(const std::filesystem::path& root)
{
    struct stat info {};
    if (sys().fstatat(AT_FDCWD, root.c_str(), &info, 0) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// The device of `root` when its file system keeps its files in memory (tmpfs): a file read there
// is read from the medium whatever its pages, so neither a drop nor a read ahead is asked of it.
std::optional<dev_t> memory_device_of(const std::filesystem::path& root)
{
    auto opened = platform::open_at(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened.is_error())
        return std::nullopt;
    auto type = platform::real_filesystem_types().type_name(opened->get());
    struct stat info {};
    if (type.is_error() || !platform::keeps_files_in_memory(*type) || sys().fstat(opened->get(), &info) != 0)
        return std::nullopt;
    return info.st_dev;
}

PreparedReadBack prepare_read_back(BeneathOpener& root, const VerifyTarget& target, std::optional<dev_t> memory_device)
{
    auto refused = [](std::string issue) {
        PreparedReadBack stopped;
        stopped.issue = std::move(issue);
        return stopped;
    };
    auto opened = root.open_file(target.rel_path, "目的地校验路径");
    if (opened.is_error()) {
        if (platform::io_kind(opened.error()) == platform::IoKind::NotFound) {
            // Every file read back was published or found there by the copy: one missing now was
            // removed since, not missed.
            auto missing = refused(std::string(kRemovedAfterCopyText));
            missing.missing = true;
            return missing;
        }
        return refused(fmt::format("路径不安全或无法打开:{}", opened.error().message()));
    }
    auto file = opened.release_value();
    struct stat info {};
    if (sys().fstat(file.get(), &info) != 0)
        return refused(fmt::format("无法读取文件信息:{}", AppError::io(errno).details()));
    if (!S_ISREG(info.st_mode))
        return refused("目的地同名的不是文件");
    auto actual_size = static_cast<std::uint64_t>(info.st_size);
    if (actual_size != target.size)
        return refused(fmt::format("字节数不符:应为 {} 字节,实际 {} 字节(截断)", target.size, actual_size));
    if (!target.xxh64)
        return refused("缺少源哈希,无法比对文件内容");
    if (memory_device && info.st_dev == *memory_device)
        return {std::move(file), true, {}, false, true};
    bool uncached = platform::request_uncached(file.get());
    platform::start_reading(file.get(), static_cast<off_t>(std::min<std::uint64_t>(actual_size, kReadBlock)));
    return {std::move(file), uncached, {}};
}

}  // namespace

Result<VerifyReport> verify_dest(const std::filesystem::path& root, const std::vector<VerifyTarget>& targets,
                                 VerifyMode mode, pipeline::Progress* progress, const std::atomic<bool>& cancel)
{
    return verify_dest_with_buffers(root, targets, mode, progress, cancel, read_buffers());
}

Result<VerifyReport> verify_dest_with_buffers(const std::filesystem::path& root, const std::vector<VerifyTarget>& targets,
                                              VerifyMode mode, pipeline::Progress* progress,
                                              const std::atomic<bool>& cancel, ReadBufferPool& buffers)
{
    VerifyReport report;
    report.mode = mode;
    if (mode == VerifyMode::None || targets.empty())
        return report;

    // One buffer for the whole pass, as large as its largest file needs.
    std::uint64_t largest = 0;
    for (const auto& target : targets)
        largest = std::max(largest, target.size);
    auto buffer = buffers.take(largest);

    // A file missing because the whole folder was moved away, deleted or lost with its disk
    // during the pass was not missed by the copy: the pass stops there and says so for it and
    // for every file after it, naming the folder.
    const auto began = root_identity(root);
    auto root_gone = [&] { return !began || root_identity(root) != began; };

    // The files are opened beneath the root as it was looked up at the start of their folder; the
    // root is looked up again at each new folder, after every kFilesPerRootLook files and once the
    // last file is read. A file counts as read back only once a look after its opening found the
    // root still in place: files read from a folder that was moved away in the meantime lie where
    // its path no longer leads, and are said to be not checked, with the files after them.
    BeneathOpener files(root, BeneathOpener::RootLook::BeforeEachFolder);
    std::size_t proven = 0;   // the files before this one were opened before a look that found the root in place
    std::vector<std::size_t> issue_files;   // the target of each issue, in the order of report.issues
    auto stop_as_gone = [&](std::size_t processed) {
        const auto gone =
            fmt::format("校验时“{}”已不在原处（被移走、删除，或所在的盘已断开），没能校验", lossy_utf8(root.native()));
        const auto kept = std::lower_bound(issue_files.begin(), issue_files.end(), proven) - issue_files.begin();
        report.issues.resize(static_cast<std::size_t>(kept));
        for (std::size_t rest = proven; rest < targets.size(); ++rest)
            report.issues.push_back({targets[rest].rel_path, gone});
        report.file_count = proven;
        if (progress && processed < targets.size())
            progress->files_done.fetch_add(targets.size() - processed, std::memory_order_relaxed);
    };
    auto add_issue = [&](std::size_t i, std::string message) {
        report.issues.push_back({targets[i].rel_path, std::move(message)});
        issue_files.push_back(i);
    };
    auto folder_of = [](const std::string& rel) { return std::string_view(rel).substr(0, rel.rfind('/') + 1); };
    // A file counts as checked, as its bytes count as read back, once its check has ended: one
    // whose read a cancel cut short was not checked.
    auto counted = [&] {
        ++report.file_count;
        if (progress)
            progress->files_done.fetch_add(1, std::memory_order_relaxed);
    };

    const auto memory_device = memory_device_of(root);
    auto next = prepare_read_back(files, targets.front(), memory_device);
    bool stopped = false;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& target = targets[i];
        if (cancel.load(std::memory_order_relaxed)) {
            report.cancelled = true;
            break;
        }
        // File i is open already (or failed to open); the look proves it and every file before it.
        if (i > 0 && (i - proven >= kFilesPerRootLook || folder_of(target.rel_path) != folder_of(targets[i - 1].rel_path))) {
            if (root_gone()) {
                stop_as_gone(i);
                stopped = true;
                break;
            }
            proven = i + 1;
        }
        if (progress)
            progress->offer_current(target.rel_path);
        auto current = std::move(next);
        // The medium starts on the next file while this one is hashed: one file at a time, every
        // read would wait for the disk and the disk for the hashing.
        if (i + 1 < targets.size())
            next = prepare_read_back(files, targets[i + 1], memory_device);
        if (!current.file.valid()) {
            if (current.missing && root_gone()) {
                // This file and every one after it (and those read since the last look): not
                // looked for any more, each named.
                proven = std::min(proven, i);
                counted();
                stop_as_gone(i + 1);
                stopped = true;
                break;
            }
            if (current.missing)
                ++report.missing;
            add_issue(i, std::move(current.issue));
            counted();
            continue;
        }
        auto read = hash_whole_file(current.file.get(), target.size, !current.in_memory, buffer.bytes(), progress, cancel);
        current.file.reset();
        if (read.state == Reading::Cancelled) {
            report.cancelled = true;
            break;
        }
        if (read.state == Reading::Failed) {
            if (cancel.load(std::memory_order_relaxed)) {
                report.cancelled = true;
                break;
            }
            add_issue(i, fmt::format("重读失败:{}", AppError::io(read.error).details()));
            counted();
            continue;
        }
        if (!current.uncached)
            report.uncached_unavailable = true;
        if (read.digest != *target.xxh64)
            add_issue(i, content_mismatch_text({*target.xxh64, read.digest}));
        counted();
        test_point("file-verified");
    }
    // The look after the last file opened. (A cancelled pass proves nothing either way.)
    if (!stopped && !report.cancelled && proven < report.file_count && root_gone())
        stop_as_gone(targets.size());
    return report;
}

std::string VerifyReport::describe() const
{
    if (mode == VerifyMode::None)
        return "未校验";
    auto name = mode_name(mode);
    if (given_up)
        return fmt::format("{}没有进行:这份副本已放弃", name);
    if (cancelled)
        return fmt::format("{}中途取消(已校验 {} 文件)", name, file_count);
    if (!issues.empty())
        return fmt::format("{}发现 {} 个问题(已校验 {} 文件)", name, issues.size(), file_count);
    if (not_copied > 0)
        return fmt::format("{}未覆盖全部文件:{} 个文件没有拷到这里(已校验 {} 文件)", name, not_copied, file_count);
    return fmt::format("{}通过({} 文件){}", name, file_count, uncached_unavailable ? kMaybeCachedText : "");
}

std::string VerifyReport::describe_keeping(const std::vector<std::string>& kept) const
{
    if (kept.empty())
        return describe();
    auto line = passed() ? fmt::format("{}读回的 {} 个文件没有问题{}", mode_name(mode), file_count,
                                       uncached_unavailable ? kMaybeCachedText : "")
                         : describe();
    for (const auto& path : kept)
        line += "；" + fmt::format("“{}”的原名下仍是与源文件不同的内容，已原样保留", path);
    return line;
}

}  // namespace kelvarin::core::verify
