#pragma once
// Descriptor work beneath a NAS archive root. Every name is opened relative to an open
// directory, one component at a time, never following a link, and every identity is checked by
// reopening and comparing (see IdentityRule): a share can be changed by other machines while we
// write, so nothing below the target parent is ever looked up by full path.
//
// Failures are Io errors whose kind (platform::IoKind) decides how a run ends: AlreadyExists,
// InvalidData and the run's own InvalidInput (a name the share refused, a bad request) mean the
// archive is not what it must be (failed), every other kind that the work was cut short
// (interrupted). The system's own EINVAL is not a refusal: a descriptor the client lost after a
// server stall answers it to every call (GVfs), and only a create can mean the name was refused.

#include "platform/io_error_kind.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::nas {

// What proves that two descriptors opened at different times lead to one file or folder.
// Where the client keeps inode numbers (local file systems, the kernel SMB client with the
// server's file ids) that is the device and inode. Where it numbers entries itself (smbnetfs,
// GVfs, any "fuse.*" client, the kernel client with "noserverino") an untouched file gets a new
// number whenever the client's cache forgets it and every folder a new one when the client starts
// again, so the numbers prove nothing: the object is the one its name leads to through the held
// parent chain, with the same size, modification and change times, and the content digest where
// the run reads the file anyway. Two reads of one open descriptor are always compared in full.
enum class IdentityRule { DeviceAndInode, PathAndStamp };

// The rule of the mount holding the open descriptor `fd`.
Result<IdentityRule> identity_rule_of(int fd);

// The seven values compared before and after every read of an archive or source file.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_seconds = 0;
    std::int64_t mtime_nanos = 0;
    std::int64_t ctime_seconds = 0;
    std::int64_t ctime_nanos = 0;

    static FileStamp of(const struct stat& info);
    bool operator==(const FileStamp&) const = default;
    // The stamp of another opening of the same, unchanged file: every value, or without the
    // device and inode where the rule does not trust them.
    bool same_file(const FileStamp& other, IdentityRule rule) const;
    // Another look at the same file of the same size whose times alone moved: what a share's
    // server giving a file just written its time looks like (see read_while_steady).
    bool only_times_moved(const FileStamp& other, IdentityRule rule) const;
    // "(device, inode, size, mtime s, mtime ns, ctime s, ctime ns)"
    std::string text() const;
};

inline AppError io_failure(platform::IoKind kind, std::string text) { return platform::io_error(kind, std::move(text)); }
inline AppError invalid_data(std::string text) { return io_failure(platform::IoKind::InvalidData, std::move(text)); }

// How a text of the run's own about the share begins; the run puts the share's name after it
// ("NAS 共享 //server/share 拒绝保存…").
inline constexpr std::string_view kOnTheShare = "NAS 共享";
// What a share that refused to create a file or folder by its name says, before the path. Every
// resume would meet the same refusal, so the attempt fails, naming the file.
inline constexpr std::string_view kRefusedNameText =
    "NAS 共享拒绝保存这个名称（服务器的文件名规则，如 Samba 的 veto files），请改名后新建归档：";
// The refusal of `shown_path` (its path in the archive, or the name the program chose).
inline AppError refused_name(std::string_view shown_path)
{
    return io_failure(platform::IoKind::InvalidInput, std::string(kRefusedNameText) + std::string(shown_path));
}

// What a share whose client cannot pass a path that long says, before the path: its client answers
// as it does for a lost connection, and every resume would meet the same path.
inline constexpr std::string_view kPathTooLongText =
    "NAS 共享不能保存这么长的路径（共享的客户端有路径长度限制），请缩短文件夹或文件名后新建归档：";
inline AppError path_too_long(std::string_view shown_path)
{
    return io_failure(platform::IoKind::InvalidInput, std::string(kPathTooLongText) + std::string(shown_path));
}

// A failure on the project's side of a run (its folder, its files, its disk), as against one on
// the share: labelled so that the run's text names the project's folder, and so that verifying a
// verified archive again never takes its verdict away over it. Labelled are a system call's
// failure and the run's own finding that a project file is not what it was (InvalidData); other
// errors of the run's own pass unchanged.
inline constexpr std::string_view kProjectSideLabel = "项目文件夹";
AppError on_project_side(const AppError& error);
// The project file `relative_path` (or, when empty, the project's list of files) is no longer what
// the plan recorded: its content, size, time or identity differs.
inline constexpr std::string_view kSourceDiffersText = "项目文件与归档计划不符";
AppError source_differs(std::string_view relative_path = {});
// The file a source_differs error names; empty for any other error or for the list of files.
std::string differing_source(const AppError& error);
// The project holds the file `relative_path` that the plan does not (`added`), or no longer holds
// the planned file `relative_path`: the list of files differs from the plan's, at that file.
inline constexpr std::string_view kSourceAddedText = "项目文件夹多出归档计划中没有的文件";
inline constexpr std::string_view kSourceMissingText = "项目文件夹缺少归档计划中的文件";
AppError source_list_differs(std::string_view relative_path, bool added);
// What a source_list_differs error says: whether the file was added, and which.
struct ListDifference {
    bool added = false;
    std::string relative_path;
};
std::optional<ListDifference> list_difference(const AppError& error);
template <typename T>
Result<T> on_project_side(Result<T> result)
{
    if (result.is_error())
        return on_project_side(result.error());
    return result;
}
bool is_project_side(const AppError& error);

// The text an error shows inside another one's message (an Io error's own words).
std::string inner_text(const AppError& error);
// An Io error of the same kind reading label + "：" + the inner text.
AppError operation_error(std::string_view label, const AppError& error);
// Any error carried as an Io error of kind Other, for callers that classify by kind.
AppError as_io_other(const AppError& error);

// openat beneath `dir` with O_NONBLOCK, O_NOFOLLOW and O_CLOEXEC added, mode 0600, retried on
// EINTR; regular files are switched to uncached reads. `name` is one component.
Result<platform::UniqueFd> open_at(int dir, std::string_view name, int flags);
// A new file `name` beneath `dir` (open_at with O_CREAT | O_EXCL added to `flags`). EINVAL from
// the create is the share refusing the name: refused_name(`shown_path`, or `name` when empty).
Result<platform::UniqueFd> create_at(int dir, std::string_view name, int flags, std::string_view shown_path = {});
// An existing file opened again to flush it, set its time or (when `appending`) write after its
// end: read-write, or where the client refuses to reopen a file for writing (GVfs's FUSE mount
// answers EOPNOTSUPP to O_RDWR and to O_WRONLY without O_APPEND/O_TRUNC) read-only, or write-only
// appending when the caller goes on writing. The caller checks the file's size before appending,
// so the end it writes after is the end it proved.
Result<platform::UniqueFd> reopen_for_update(int dir, std::string_view name, bool appending);
// A child directory on the parent's file system.
Result<platform::UniqueFd> directory_at(int parent, std::string_view name);
// Both descriptors, opened by the same name moments apart, lead to one object as `rule` proves
// it: device and inode, or the same device, type and (for a regular file) size.
Result<void> same_identity(int a, int b, IdentityRule rule);
// The same between the entry `name` beneath `dir`, looked at without opening it, and the held
// descriptor `held`. For checks while a file is being written: GVfs keeps one stream per path and
// closes a file's write stream when its path is opened again, after which every write fails.
Result<void> same_identity_named(int dir, std::string_view name, int held, IdentityRule rule);
Result<struct stat> stat_of(int fd);
// A regular file (with exactly one link when asked), or "归档文件不是独立普通文件".
Result<struct stat> regular(int fd, bool single_link);
// A close-on-exec duplicate numbered 3 or above.
Result<platform::UniqueFd> duplicate(int fd);
// Closes the file and answers what close said (a network file system reports delayed write
// errors there).
Result<void> close_owned_file(platform::UniqueFd file);
// Up to `cap` bytes from offset 0 (EINTR retried): callers ask one byte more than they accept,
// so a file that grew is seen without reading it whole.
Result<std::string> read_at_most(int fd, std::size_t cap);

// A small record read through `fd` (read_at_most) between two looks at the open file.
struct SteadyRead {
    std::string bytes;
    FileStamp before;
    FileStamp after;
    bool steady() const { return before == after; }
};
// Reads again, a few times and briefly apart, while the two looks differ: a share's server gives
// a file its time when it closes the handle that wrote it, and a client may close it there after
// the program's own close has returned (smbnetfs does, from threads of its own), so a record
// written a moment ago can take its time once during a read while nothing else touches it. A file
// still moving at the last try is answered with the looks that differ. `look` answers the stamp
// of the open file, or why it is not a record at all (by default: a plain file with one link).
using RecordLook = std::function<Result<FileStamp>(int fd)>;
inline constexpr std::chrono::milliseconds kStampSettlePauses[] = {std::chrono::milliseconds(20),
                                                                   std::chrono::milliseconds(100),
                                                                   std::chrono::milliseconds(400)};
Result<SteadyRead> read_while_steady(int fd, std::size_t cap, const RecordLook& look = {});
// The same for a comparison of a file with itself or with another opening of it, made after it
// was read: the server's stamp can land after the read's own looks too. `attempt(last)` answers
// true once it is done, or false when only the file's times moved and `last` is false; it is run
// again, briefly apart (kStampSettlePauses), until it is done or fails.
Result<void> again_while_times_settle(const std::function<Result<bool>(bool last)>& attempt);
// mkdirat with mode 0700, retried on EINTR; EINVAL is refused_name(`shown_path` or `name`).
Result<void> make_directory_at(int parent, std::string_view name, std::string_view shown_path = {});

}  // namespace kelvarin::core::nas
