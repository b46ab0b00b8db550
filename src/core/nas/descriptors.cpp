/*
 * Opens, creates, looks at and compares archive files beneath held directory descriptors, and
 * shapes the errors those steps give. Files and folders are opened through open_at, which vets the
 * name and adds the protective flags; create_at, reopen_for_update and directory_at build on it. A
 * FileStamp records one look at a file, while compare_identity sets two openings side by side
 * under the mount's IdentityRule. Work that can meet a server's late timestamps is repeated over
 * kStampSettlePauses. Project-side errors carry their meaning in their text, so the functions that
 * build a text and those that parse it must change together.
 */
#include "core/nas/descriptors.hpp"

#include "platform/files/current_status.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/volumes/smb_mounts.hpp"
#include "platform/syscalls.hpp"
#include "platform/files/uncached_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <thread>
#include <unistd.h>

namespace kelvarin::core::nas {

using platform::IoKind;
using platform::UniqueFd;

FileStamp FileStamp::of(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

Result<IdentityRule> identity_rule_of(int fd)
{
    return TRY(platform::keeps_inode_numbers(fd)) ? IdentityRule::DeviceAndInode : IdentityRule::PathAndStamp;
}

bool FileStamp::same_file(const FileStamp& other, IdentityRule rule) const
{
    if (rule == IdentityRule::DeviceAndInode)
        return *this == other;
    return size == other.size && mtime_seconds == other.mtime_seconds && mtime_nanos == other.mtime_nanos
        && ctime_seconds == other.ctime_seconds && ctime_nanos == other.ctime_nanos;
}

bool FileStamp::only_times_moved(const FileStamp& other, IdentityRule rule) const
{
    // With equal sizes, the final !same_file can only come from a differing time: 10 bytes with
    // mtime 5 against 10 bytes with mtime 6 is true, while two equal stamps give false.
    const bool same_object = rule == IdentityRule::PathAndStamp || (device == other.device && inode == other.inode);
    return same_object && size == other.size && !same_file(other, rule);
}

std::string FileStamp::text() const
{
    return fmt::format("({}, {}, {}, {}, {}, {}, {})", device, inode, size, mtime_seconds, mtime_nanos,
                       ctime_seconds, ctime_nanos);
}

std::string inner_text(const AppError& error)
{
    return error.kind() == ErrorKind::Io ? error.details() : error.message();
}

AppError operation_error(std::string_view label, const AppError& error)
{
    // Keeping the number lets callers still test os_error() on a labelled error, as create_at
    // does.
    int errnum = error.kind() == ErrorKind::Io ? error.os_error() : 0;
    return AppError::io(errnum, fmt::format("{}：{}", label, inner_text(error)));
}

AppError as_io_other(const AppError& error)
{
    if (error.kind() == ErrorKind::Io && platform::io_kind(error) == IoKind::Other)
        return error;
    // The original number is dropped, so only the message survives of an error that had another
    // kind.
    return AppError::io(0, error.message());
}

Result<UniqueFd> open_at(int dir, std::string_view name, int flags)
{
    // O_NOFOLLOW guards the last component only, so a slash would let a link in the middle be
    // followed, and ".." would leave `dir`.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return invalid_data("无效的归档路径分量");
    // The C string ends at the first zero byte, so "a\0b" would silently open "a".
    if (name.find('\0') != std::string_view::npos)
        return invalid_data("归档路径含空字节");
    std::string name_c(name);
    for (;;) {
        // O_NONBLOCK keeps the open from waiting on a FIFO that has no peer. The mode counts only
        // when `flags` holds O_CREAT.
        auto opened = platform::open_at(dir, name_c.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (opened.is_error() && opened.error().os_error() == EINTR)
            continue;
        if (opened.is_error())
            return opened.release_error();
        auto fd = opened.release_value();
        auto info = platform::kernel_status(fd.get());
        // The label makes these details differ from a bare errno text, which is how create_at
        // tells a failed look from a refused name. After O_CREAT the new file already exists here
        // and is left in place.
        if (info.is_error())
            return operation_error("NAS 文件句柄 F_NOCACHE", info.error());
        // Archive data must not fill the page cache, and a re-read must reach the share.
        if (S_ISREG(info.value().st_mode))
            platform::request_uncached(fd.get());
        return fd;
    }
}

Result<struct stat> stat_of(int fd)
{
    // Stamps and identities compared across steps must be the share's, not a client's cache.
    return platform::current_status(fd);
}

Result<UniqueFd> reopen_for_update(int dir, std::string_view name, bool appending)
{
    auto opened = open_at(dir, name, O_RDWR);
    // Any other refusal, such as missing permission, goes back to the caller without a second try.
    if (opened.is_error() && opened.error().os_error() == EOPNOTSUPP)
        return open_at(dir, name, appending ? O_WRONLY | O_APPEND : O_RDONLY);
    return opened;
}

Result<UniqueFd> directory_at(int parent, std::string_view name)
{
    auto child = TRY(open_at(parent, name, O_RDONLY | O_DIRECTORY));
    auto child_info = TRY(platform::kernel_status(child.get()));
    auto parent_info = TRY(platform::kernel_status(parent));
    // A different device means another file system is mounted there, for which the IdentityRule
    // found for the parent's mount need not hold.
    if (child_info.st_dev != parent_info.st_dev)
        return invalid_data("归档子目录切换了文件系统");
    return child;
}

namespace {

// `first_size` is asked only where the rule compares sizes: a share answers it with a round trip.
Result<void> compare_identity(const struct stat& first, const std::function<Result<off_t>()>& first_size,
                              int held, IdentityRule rule)
{
    // Device, inode number and type are fixed while a descriptor is open: the kernel's answer
    // holds them without a round trip to a share. Only a stamp must come from the server.
    auto second = TRY(platform::kernel_status(held));
    // The device counts under both rules. Under PathAndStamp inode 7 against 9 with 120 bytes each
    // is one file, 120 against 121 bytes is not, and two directories match on device and type
    // alone.
    bool same = first.st_dev == second.st_dev;
    if (rule == IdentityRule::DeviceAndInode)
        same = same && first.st_ino == second.st_ino;
    else if ((first.st_mode & S_IFMT) != (second.st_mode & S_IFMT))
        same = false;
    else if (S_ISREG(first.st_mode))
        // Not the times: two handles of a file just written can show two write times for a moment
        // (Samba applies the time of the last write when a handle closes).
        same = same && TRY(first_size()) == TRY(stat_of(held)).st_size;
    if (!same)
        return invalid_data("归档路径身份发生变化");
    return {};
}

}  // namespace

Result<void> same_identity(int a, int b, IdentityRule rule)
{
    auto first = TRY(platform::kernel_status(a));
    return compare_identity(first, [a]() -> Result<off_t> { return TRY(stat_of(a)).st_size; }, b, rule);
}

Result<void> same_identity_named(int dir, std::string_view name, int held, IdentityRule rule)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return invalid_data("无效的归档路径分量");
    std::string name_c(name);
    // One look at the server answers the type, the numbers and the size together.
    auto entry = TRY(platform::current_status_at(dir, name_c.c_str()));
    // The size was already fetched with the entry, so only the held descriptor costs another look.
    return compare_identity(entry, [&entry]() -> Result<off_t> { return entry.st_size; }, held, rule);
}

Result<struct stat> regular(int fd, bool single_link)
{
    auto info = TRY(stat_of(fd));
    // A second hard link would let the content change under another name.
    if (!S_ISREG(info.st_mode) || (single_link && info.st_nlink != 1))
        return invalid_data("归档文件不是独立普通文件");
    return info;
}

Result<UniqueFd> duplicate(int fd)
{
    // The minimum of 3 keeps the copy off the standard streams' numbers even if one is closed. The
    // copy shares its file offset with `fd`.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return AppError::io(errno);
    return UniqueFd(copy);
}

Result<void> close_owned_file(UniqueFd file)
{
    // Linux releases the descriptor even when close is interrupted, so it is never retried.
    if (::close(file.release()) != 0 && errno != EINTR)
        return AppError::io(errno);
    // An interrupted close ends here as success; a retry could close a number another thread has
    // just received.
    return {};
}

Result<std::string> read_at_most(int fd, std::size_t cap)
{
    std::string bytes(cap, '\0');
    std::size_t total = 0;
    while (total < cap) {
        // pread leaves the shared offset alone, so every read starts from byte 0 whatever was read
        // before. Short reads are continued: with cap 11 and a 10-byte file, one call may give 10,
        // the next 0, and the result is 10 bytes.
        auto count = platform::sys().pread(fd, bytes.data() + total, cap - total, static_cast<off_t>(total));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return AppError::io(errno);
        if (count == 0)
            break;
        total += static_cast<std::size_t>(count);
    }
    bytes.resize(total);
    return bytes;
}

Result<SteadyRead> read_while_steady(int fd, std::size_t cap, const RecordLook& look)
{
    // A look that fails, for instance on a file with two links, ends the read at once instead of
    // being retried.
    auto stamp = [&look](int file) -> Result<FileStamp> {
        if (look)
            return look(file);
        return FileStamp::of(TRY(regular(file, true)));
    };
    SteadyRead read;
    for (std::size_t attempt = 0;; ++attempt) {
        read.before = TRY(stamp(fd));
        read.bytes = TRY(read_at_most(fd, cap));
        read.after = TRY(stamp(fd));
        // Three pauses allow four reads, about 520 ms of waiting in all. The last one is returned
        // even if unsteady, so callers must check steady() themselves. Testing the count here also
        // keeps the index below within the array.
        if (read.steady() || attempt == std::size(kStampSettlePauses))
            return read;
        std::this_thread::sleep_for(kStampSettlePauses[attempt]);
    }
}

Result<void> again_while_times_settle(const std::function<Result<bool>(bool last)>& attempt)
{
    for (std::size_t tried = 0;; ++tried) {
        // `tried` 0, 1 and 2 each have a pause and 3 is the last try, so `attempt(true)` must
        // finish or fail: no pause is left to index after it.
        if (TRY(attempt(tried == std::size(kStampSettlePauses))))
            return {};
        std::this_thread::sleep_for(kStampSettlePauses[tried]);
    }
}

Result<void> make_directory_at(int parent, std::string_view name, std::string_view shown_path)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return invalid_data("无效的归档路径分量");
    std::string name_c(name);
    while (platform::sys().mkdirat(parent, name_c.c_str(), 0700) != 0) {
        // `shown_path` serves the message only; the folder is made under `name`. An existing
        // folder is reported as EEXIST, for the caller to judge.
        if (errno == EINVAL)
            return refused_name(shown_path.empty() ? name : shown_path);
        if (errno != EINTR)
            return AppError::io(errno);
    }
    return {};
}

Result<UniqueFd> create_at(int dir, std::string_view name, int flags, std::string_view shown_path)
{
    // O_EXCL makes an existing entry, even a dangling link, fail with EEXIST instead of being
    // opened.
    auto created = open_at(dir, name, flags | O_CREAT | O_EXCL);
    // The create's own EINVAL, unlabelled: not a look at the descriptor it gave.
    if (created.is_error() && created.error().os_error() == EINVAL
        && created.error().details() == AppError::io(EINVAL).details())
        return refused_name(shown_path.empty() ? name : shown_path);
    return created;
}

AppError on_project_side(const AppError& error)
{
    // An error already labelled passes through, so nested calls don't stack the label.
    if (error.kind() != ErrorKind::Io || error.os_error() == 0 || is_project_side(error))
        return error;
    // Errors of the run's own can carry a number too, so a system call's failure is known by this
    // text. Of the others only InvalidData gets the label; a cancellation, being of kind Other,
    // does not.
    const bool system_failure = error.details().find("(os error ") != std::string::npos;
    if (!system_failure && platform::io_kind(error) != IoKind::InvalidData)
        return error;
    return operation_error(kProjectSideLabel, error);
}

AppError source_differs(std::string_view relative_path)
{
    // The path goes last so that differing_source can cut it off again; without a path there is no
    // trailing separator, and that function answers empty.
    std::string text(kSourceDiffersText);
    if (!relative_path.empty())
        text += "：" + std::string(relative_path);
    return on_project_side(invalid_data(std::move(text)));
}

std::string differing_source(const AppError& error)
{
    const auto marker = std::string(kProjectSideLabel) + "：" + std::string(kSourceDiffersText) + "：";
    if (!is_project_side(error) || !error.details().starts_with(marker))
        return {};
    // Only the prefix is removed, so a path that itself contains "：" comes back whole.
    return error.details().substr(marker.size());
}

AppError source_list_differs(std::string_view relative_path, bool added)
{
    return on_project_side(
        invalid_data(std::string(added ? kSourceAddedText : kSourceMissingText) + "：" + std::string(relative_path)));
}

std::optional<ListDifference> list_difference(const AppError& error)
{
    if (!is_project_side(error))
        return std::nullopt;
    for (const bool added : {true, false}) {
        // Must match what source_list_differs builds: the label, then the missing text, then
        // "a.txt" gives {false, "a.txt"}.
        const auto marker = std::string(kProjectSideLabel) + "：" + std::string(added ? kSourceAddedText : kSourceMissingText) + "：";
        if (error.details().starts_with(marker))
            return ListDifference{added, error.details().substr(marker.size())};
    }
    return std::nullopt;
}

bool is_project_side(const AppError& error)
{
    // The separator is part of the test because kSourceAddedText and kSourceMissingText begin with
    // the label's own words and would otherwise pass as labelled.
    return error.kind() == ErrorKind::Io && error.details().starts_with(std::string(kProjectSideLabel) + "：");
}

}  // namespace kelvarin::core::nas
