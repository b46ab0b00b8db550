#include "core/nas/execution/publication.hpp"

#include "core/nas/execution/file_digest.hpp"
#include "core/nas/execution/parent_chain.hpp"
#include "core/test_point.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/files/modification_time.hpp"
#include "platform/syscalls.hpp"

#include <algorithm>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvarin::core::nas {

namespace {

using platform::IoKind;
using platform::UniqueFd;

// Added to a failed close of a file whose content is synced but whose planned time is not yet
// set: the next run finds every byte identical and sets the time then.
constexpr std::string_view kPendingMetadataSuffix = "；新文件修改时间尚未回填，已保留原文件，继续归档时将核对内容后回填";

// What checking a verified archive again found at a file and could not set right, the share
// refusing the write (read-only, or no permission), before the file's path.
constexpr std::string_view kMissingUnrepairedText =
    "NAS 共享上缺少归档文件，共享拒绝写入（没有权限或共享只读），不能重新复制：";
constexpr std::string_view kShortUnrepairedText =
    "NAS 共享上的归档文件不完整，共享拒绝写入（没有权限或共享只读），不能补全：";
constexpr std::string_view kTimeUnrepairedText =
    "NAS 共享上的归档文件修改时间与清单不符，共享拒绝写入（没有权限或共享只读），不能改回：";

// Where the content of a new file comes from: an open source or bytes in memory.
class ChunkSource {
public:
    explicit ChunkSource(int fd) : fd_(fd) {}
    explicit ChunkSource(std::string_view bytes) : bytes_(bytes) {}

    // The next chunk of at most `limit` bytes, or an empty view at the end.
    Result<std::string_view> next(std::size_t limit = kNasChunkBytes)
    {
        if (fd_ < 0) {
            auto chunk = bytes_.substr(offset_, limit);
            offset_ += chunk.size();
            return chunk;
        }
        buffer_.resize(kNasChunkBytes);
        for (;;) {
            auto count = platform::sys().read(fd_, buffer_.data(), std::min(limit, buffer_.size()));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return on_project_side(AppError::io(errno));
            return std::string_view(buffer_.data(), static_cast<std::size_t>(count));
        }
    }

    // Back to the start, for a comparison made again.
    Result<void> rewind()
    {
        offset_ = 0;
        if (fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) < 0)
            return on_project_side(AppError::io(errno));
        return {};
    }

private:
    int fd_ = -1;
    std::string_view bytes_;
    std::size_t offset_ = 0;
    std::vector<char> buffer_;
};

template <typename T>
Result<T> in_context(std::string_view label, Result<T> result)
{
    if (result.is_error())
        return operation_error(label, result.error());
    return result;
}

// A create beneath folders just opened that answers "no such file" was refused by the server for
// its name (Samba's `veto files` hides such names): once the folders are proven still there, the
// attempt fails naming the file, instead of being interrupted and meeting it again on every resume.
AppError refusal_beneath_proven(const ParentChain& chain, AppError error, std::string_view shown_path)
{
    if (platform::io_kind(error) != IoKind::NotFound)
        return error;
    auto proven = chain.revalidate();
    if (proven.is_error())
        return proven.release_error();
    return refused_name(shown_path);
}

// Checking a verified archive again, a file found missing, short or with another time is a
// difference proven on the share. When the share refuses the write that would set it right, the
// archive keeps that difference: the check fails naming it (`finding` + the path), instead of
// telling only the refusal as if nothing had been found. Any other error is answered as it is.
AppError unrepaired_when_refused(AppError error, const PublishContext& context, std::string_view finding,
                                 std::string_view shown_path)
{
    const int errnum = error.os_error();
    if (!context.rechecking || error.kind() != ErrorKind::Io || is_project_side(error)
        || (errnum != EROFS && errnum != EACCES && errnum != EPERM))
        return error;
    return invalid_data(std::string(finding) + std::string(shown_path));
}

// A create refused says nothing about the name by itself; a look at it does. `path` is relative to
// the folder `dir`, and absent when any folder on its way is.
bool absent_beneath(int dir, const std::string& path)
{
    struct stat info{};
    return ::fstatat(dir, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

Result<void> same_file_at(const ParentChain& chain, int held)
{
    auto reopened = TRY(open_at(chain.parent(), chain.file_name(), O_RDONLY));
    return same_identity(reopened.get(), held, chain.rule());
}

// A file an earlier run left at the name that is neither a start of the source nor the whole of it:
// it stays (`finding` says so), and every later run would meet it the same way, so the text says what
// the user does next.
AppError kept_differing(const std::string& finding, const PublishContext& context)
{
    return invalid_data(finding + "；" +
                        (context.rechecking ? "请核对后把它移走，重新校验会重新复制" : "请核对后把它移走，继续归档会重新复制"));
}

// A complete file under a planned name whose every byte was read and is not the plan's: the run's
// own copy proven wrong. Kept where the run keeps proofs, so that the next run sets it aside before
// it writes the file again, and the failure says so; `finding` names the file.
AppError differs_from_plan(std::string finding, std::string_view relative_path, const FileDigest& found,
                           ShareProofs* proofs)
{
    if (!proofs)
        return invalid_data(std::move(finding));
    auto kept = proofs->keep(relative_path, found.xxh64);
    if (kept.is_error())
        return invalid_data(finding + "；" + std::string(kProofNotKeptText) + kept.error().message());
    core::test_point("nas-proof-kept");
    return invalid_data(finding + "；" + std::string(kSetAsideOnResumeText));
}

bool time_equals(const struct stat& info, const SourceMtime& planned)
{
    return info.st_mtim.tv_sec == planned.seconds && info.st_mtim.tv_nsec == static_cast<long>(planned.nanos);
}

void count_done(const PublishContext& context, std::uint64_t bytes)
{
    if (context.progress) {
        context.progress->bytes_done += bytes;
        if (context.sink)
            context.sink(*context.progress);
    }
}

// Writes the source into `content` from `written` bytes on (the part already there and proven
// equal to the source's start): the same checks before every chunk whether the file is new or
// continued.
Result<void> copy_content(const NetworkArchive& archive, const ParentChain& chain, int content, ChunkSource& source,
                          const FileDigest& expected, std::uint64_t written, const PublishContext& context)
{
    std::uint64_t total = written;
    for (;;) {
        // The source is read first: the end of it writes nothing, so it needs no checks on the
        // share (over a network client each check is a round trip, and most files are one chunk).
        auto chunk = TRY(source.next());
        if (chunk.empty())
            break;
        TRY(archive.boundary(context.cancel, context.guard));
        TRY(chain.revalidate());
        TRY(same_identity_named(chain.parent(), chain.file_name(), content, chain.rule()));
        if (total > std::numeric_limits<std::uint64_t>::max() - chunk.size())
            return invalid_data("文件大小超限");
        total += chunk.size();
        if (total > expected.size)
            return on_project_side(invalid_data("源文件变大，停止写入并保留半成品"));
        TRY(platform::write_all(content, chunk));
        count_done(context, chunk.size());
    }
    if (total != expected.size)
        return on_project_side(invalid_data("源文件长度改变，保留半成品"));
    return {};
}

// Compares the target's first `length` bytes with the source's, one chunk at a time under the
// checks of the copy loop; each proven chunk counts as done. Leaves the source just past them.
Result<bool> prefix_matches(const NetworkArchive& archive, const ParentChain& chain, int target, std::uint64_t length,
                            ChunkSource& source, const PublishContext& context)
{
    if (::lseek(target, 0, SEEK_SET) < 0)
        return AppError::io(errno);
    std::vector<char> held(kNasChunkBytes);
    for (std::uint64_t compared = 0; compared < length;) {
        TRY(archive.boundary(context.cancel, context.guard));
        TRY(chain.revalidate());
        TRY(same_file_at(chain, target));
        auto chunk = TRY(source.next(static_cast<std::size_t>(std::min<std::uint64_t>(kNasChunkBytes, length - compared))));
        if (chunk.empty())
            return on_project_side(invalid_data("源文件长度改变，保留半成品"));
        auto count = TRY(platform::read_full(target, held.data(), chunk.size()));
        if (count != chunk.size() || std::string_view(held.data(), count) != chunk)
            return false;
        compared += count;
        count_done(context, count);
    }
    return true;
}

// What publication does with a file an earlier run left at the name.
enum class Resumption {
    Accept,    // complete, identical and with its planned time: kept exactly as it is
    SetTime,   // every byte identical, the planned time not yet set
    Append,    // a proven start of the source: the copy goes on after it
};

struct ExistingTarget {
    UniqueFd content;   // opened for update (reopen_for_update), positioned where the copy goes on;
                        // read-only for a file accepted while checking a verified archive again
    Resumption step = Resumption::Accept;
    std::uint64_t proven = 0;
};

// One look at a file an earlier run left: what it holds proven against the source and the plan,
// and a descriptor to finish it through. Nothing when only the file's times moved meanwhile (see
// take_existing) and `last` is false.
Result<std::optional<ExistingTarget>> take_existing_once(const NetworkArchive& archive, const ParentChain& chain,
                                                         const std::string& chain_path, int found,
                                                         ChunkSource& source, const FileDigest& expected,
                                                         const std::optional<SourceMtime>& planned_time,
                                                         const PublishContext& context, bool last)
{
    const auto info = TRY(regular(found, true));
    const auto before = FileStamp::of(info);
    auto step = Resumption::Accept;
    if (before.size < expected.size) {
        if (!TRY(prefix_matches(archive, chain, found, before.size, source, context)))
            return kept_differing("目标文件已有部分与源文件不符，原文件已保留：" + chain_path, context);
        step = Resumption::Append;
    } else {
        bool timed = !planned_time || time_equals(info, *planned_time);
        if (!timed && before.size != expected.size)
            return mtime_mismatch("目标文件修改时间与计划冲突，原文件已保留：" + chain_path, *planned_time,
                                  info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
        NetworkProgress scratch;
        auto digest = TRY(in_context("NAS 既有文件同步前校验",
                                     digest_file_observed(found, context.cancel,
                                                          context.progress ? *context.progress : scratch,
                                                          context.progress ? context.sink : ProgressSink{})));
        if (digest != expected && before.size == expected.size && context.proofs)
            return differs_from_plan("目标文件内容与计划不符，原文件已保留：" + chain_path, chain_path, digest,
                                     context.proofs);
        if (digest != expected)
            return kept_differing("目标文件内容与计划不符，原文件已保留：" + chain_path, context);
        if (!timed)
            step = Resumption::SetTime;
    }
    const bool only_read = step == Resumption::Accept && context.rechecking;
    auto opened = only_read ? open_at(chain.parent(), chain.file_name(), O_RDONLY)
                            : reopen_for_update(chain.parent(), chain.file_name(), step == Resumption::Append);
    if (opened.is_error())
        return unrepaired_when_refused(opened.release_error(), context,
                                       step == Resumption::Append ? kShortUnrepairedText : kTimeUnrepairedText,
                                       chain_path);
    auto writable = opened.release_value();
    TRY(same_identity(writable.get(), found, chain.rule()));
    // What was compared is what will be finished: nothing may have touched the file since.
    auto now = FileStamp::of(TRY(regular(writable.get(), true)));
    if (!last && now.only_times_moved(before, chain.rule()))
        return std::optional<ExistingTarget>{};
    if (!now.same_file(before, chain.rule()))
        return invalid_data(fmt::format("归档文件在校验期间发生变化；before={}, after={}, readSize={}", before.text(),
                                        now.text(), before.size));
    if (step == Resumption::Append && ::lseek(writable.get(), static_cast<off_t>(before.size), SEEK_SET) < 0)
        return AppError::io(errno);
    return std::optional<ExistingTarget>(ExistingTarget{std::move(writable), step, before.size});
}

// The archive root is this attempt's own (created empty by it and proven at every step), so a
// file in it that matches the source byte for byte is our own unfinished work: a run cut short
// in the middle of a file, or between its last byte and its planned time, is finished in place
// instead of failing the attempt for good. Anything else (other bytes, more bytes than planned,
// a complete file with another time and other content) is refused and stays untouched. The file
// was written by the run before, perhaps a moment ago: its server can still give it its time while
// it is compared (see read_while_steady), and then it is compared again once it holds still.
Result<ExistingTarget> take_existing(const NetworkArchive& archive, const ParentChain& chain,
                                     const std::string& chain_path, UniqueFd found, ChunkSource& source,
                                     const FileDigest& expected, const std::optional<SourceMtime>& planned_time,
                                     const PublishContext& context)
{
    const auto counted = context.progress ? context.progress->bytes_done : 0;
    std::optional<ExistingTarget> taken;
    TRY(again_while_times_settle([&](bool last) -> Result<bool> {
        if (context.progress)
            context.progress->bytes_done = counted;
        TRY(source.rewind());
        taken = TRY(take_existing_once(archive, chain, chain_path, found.get(), source, expected, planned_time,
                                       context, last));
        return taken.has_value();
    }));
    return std::move(*taken);
}

// Gives a file this call wrote or finished its planned time, through a second descriptor that is proven
// to be the held file, and reads the time back: a share that rounds times must not pass.
Result<void> set_planned_time(const NetworkArchive& archive, const ParentChain& chain, int held,
                              const SourceMtime& planned, const PublishContext& context)
{
    auto meta = TRY(in_context("NAS openat 打开元数据句柄", reopen_for_update(chain.parent(), chain.file_name(), false)));
    TRY(in_context("NAS 元数据句柄 inode 复核", same_identity(meta.get(), held, chain.rule())));
    TRY(in_context("NAS 元数据句柄普通文件检查", regular(meta.get(), true)));
    TRY(in_context("NAS 元数据设置 guard 复核", archive.boundary(context.cancel, context.guard)));
    TRY(in_context("NAS 元数据设置父链复核", chain.revalidate()));
    auto path_check =
        TRY(in_context("NAS 元数据设置前重开路径", open_at(chain.parent(), chain.file_name(), O_RDONLY)));
    TRY(in_context("NAS 元数据设置前路径 inode 复核", same_identity(path_check.get(), meta.get(), chain.rule())));
    path_check.reset();
    // The access time stays as it is; only the modification time is the archive's business.
    TRY(in_context("NAS set_file_handle_times 设置修改时间",
                   platform::set_modification_time(meta.get(), planned.seconds, planned.nanos)));
    TRY(in_context("NAS sync_all 同步元数据句柄", platform::full_sync(meta.get())));
    TRY(in_context("NAS close 关闭元数据句柄", close_owned_file(std::move(meta))));
    TRY(in_context("NAS 元数据句柄关闭后归属复核", archive.boundary(context.cancel, context.guard)));
    TRY(in_context("NAS 元数据句柄关闭后父链复核", chain.revalidate()));
    auto after = TRY(in_context("NAS 元数据句柄关闭后重开路径", open_at(chain.parent(), chain.file_name(), O_RDONLY)));
    TRY(in_context("NAS 元数据句柄关闭后 inode 复核", same_identity(after.get(), held, chain.rule())));
    auto info = TRY(in_context("NAS 回读修改时间", regular(held, true)));
    if (!time_equals(info, planned))
        return mtime_mismatch("目标文件系统不能精确保留修改时间，已保留新文件", planned, info.st_mtim.tv_sec,
                              info.st_mtim.tv_nsec);
    return {};
}

Result<Published> publish(const NetworkArchive& archive, std::string_view relative_path, ChunkSource& source,
                     const FileDigest& expected, const std::optional<SourceMtime>& planned_time,
                     const PublishContext& context)
{
    TRY(archive.boundary(context.cancel, context.guard));
    auto opened = ParentChain::open(archive.root(), relative_path, true, archive.identity_rule(), context.folders_used);
    // A folder of the file missing, which the share refuses to make again.
    if (opened.is_error() && context.rechecking && absent_beneath(archive.root(), std::string(relative_path)))
        return unrepaired_when_refused(opened.release_error(), context, kMissingUnrepairedText, relative_path);
    auto chain = TRY(std::move(opened));
    auto created = create_at(chain.parent(), chain.file_name(), O_RDWR, relative_path);
    bool existing = created.is_error() && platform::io_kind(created.error()) == IoKind::AlreadyExists;
    if (created.is_error() && !existing) {
        auto refused = refusal_beneath_proven(chain, created.release_error(), relative_path);
        if (context.rechecking && absent_beneath(chain.parent(), chain.file_name()))
            return unrepaired_when_refused(std::move(refused), context, kMissingUnrepairedText, relative_path);
        return refused;
    }
    UniqueFd content = existing ? TRY(open_at(chain.parent(), chain.file_name(), O_RDONLY)) : created.release_value();
    TRY(regular(content.get(), true));

    // A new file is written from its start; an earlier run's file is accepted, given its time or
    // continued after its proven bytes.
    auto step = Resumption::Append;
    std::uint64_t written = 0;
    if (existing) {
        auto found = TRY(take_existing(archive, chain, std::string(relative_path), std::move(content), source,
                                       expected, planned_time, context));
        content = std::move(found.content);
        step = found.step;
        written = found.proven;
    }
    if (step == Resumption::Append)
        TRY(copy_content(archive, chain, content.get(), source, expected, written, context));

    if (step != Resumption::Accept || !context.rechecking)
        TRY(in_context("NAS sync_all 同步内容句柄", platform::full_sync(content.get())));
    TRY(archive.boundary(context.cancel, context.guard));
    TRY(same_file_at(chain, content.get()));
    TRY(chain.revalidate());
    auto held = TRY(open_at(chain.parent(), chain.file_name(), O_RDONLY));
    TRY(same_identity(held.get(), content.get(), chain.rule()));

    bool sets_time = step != Resumption::Accept && planned_time.has_value();
    auto closed = close_owned_file(std::move(content));
    if (closed.is_error()) {
        auto error = operation_error(std::string(relative_path) + " [NAS close 关闭内容句柄]", closed.error());
        if (sets_time)
            return AppError::io(error.os_error(), error.details() + std::string(kPendingMetadataSuffix));
        return error;
    }
    if (sets_time) {
        auto timed = set_planned_time(archive, chain, held.get(), *planned_time, context);
        if (timed.is_error())
            return step == Resumption::SetTime
                ? unrepaired_when_refused(timed.release_error(), context, kTimeUnrepairedText, relative_path)
                : timed.release_error();
    }

    auto settled = TRY(in_context("NAS 关闭句柄后完整校验",
                                  verify_settling_time(archive, relative_path, expected, planned_time, nullptr, context)));
    const auto& stamp = settled.stamp;
    // A held descriptor the client can no longer answer for (its connection was lost and made
    // anew after a server stall: EIO) says nothing about a replacement: the run is interrupted and
    // the next one proves the file again.
    auto held_info = TRY(regular(held.get(), true));
    const bool same = chain.rule() == IdentityRule::DeviceAndInode
        ? held_info.st_dev == stamp.device && held_info.st_ino == stamp.inode
        : static_cast<std::uint64_t>(held_info.st_size) == stamp.size;
    if (!same)
        return invalid_data("归档文件在结束写入后被替换：" + std::string(relative_path));
    switch (step) {
    case Resumption::Accept: return Published::Accepted;
    case Resumption::SetTime: return Published::TimeRestored;
    case Resumption::Append: return written == 0 ? Published::Written : Published::Continued;
    }
    return Published::Written;
}

}  // namespace

AppError mtime_mismatch(std::string_view message, const SourceMtime& planned, std::int64_t seconds,
                        std::int64_t nanos)
{
    return invalid_data(fmt::format("{}；expected={}.{:09}, actual={}.{:09}", message, planned.seconds, planned.nanos,
                                    seconds, nanos));
}

Result<Published> publish_file(const NetworkArchive& archive, std::string_view relative_path, int source,
                          const FileDigest& expected, const std::optional<SourceMtime>& planned_time,
                          const PublishContext& context)
{
    if (::lseek(source, 0, SEEK_SET) < 0)
        return on_project_side(AppError::io(errno));
    ChunkSource chunks(source);
    return publish(archive, relative_path, chunks, expected, planned_time, context);
}

Result<Published> publish_bytes(const NetworkArchive& archive, std::string_view relative_path, std::string_view bytes,
                           const FileDigest& expected, const PublishContext& context)
{
    ChunkSource chunks(bytes);
    return publish(archive, relative_path, chunks, expected, std::nullopt, context);
}

namespace {

// Reads the published file back in full and compares its content with the plan; answers its
// stamp as it was read. The time is the caller's to judge. A file just written can take its
// server's time after it was read (see again_while_times_settle): it is then read again.
Result<FileStamp> verify_content(const NetworkArchive& archive, std::string_view relative_path,
                                 const FileDigest& expected, const Cancel& cancel, NetworkProgress* progress,
                                 const ProgressSink& sink, ShareProofs* proofs)
{
    auto step = [relative_path](std::string_view label) { return fmt::format("{} [{}]", relative_path, label); };
    const auto counted = progress ? progress->bytes_done : 0;
    FileStamp before;
    TRY(again_while_times_settle([&](bool last) -> Result<bool> {
        if (progress)
            progress->bytes_done = counted;
        auto chain = TRY(in_context(step("打开父目录链"),
                                    ParentChain::open(archive.root(), relative_path, false, archive.identity_rule())));
        auto file = TRY(in_context(step("打开校验句柄"), open_at(chain.parent(), chain.file_name(), O_RDONLY)));
        NetworkProgress scratch;
        auto digest = TRY(in_context(step("完整摘要"),
                                     digest_file_observed(file.get(), cancel, progress ? *progress : scratch,
                                                          progress ? sink : ProgressSink{}, &before)));
        if (digest != expected)
            return differs_from_plan("归档文件完整校验不匹配，原文件已保留：" + std::string(relative_path),
                                     relative_path, digest, proofs);
        auto reopened = TRY(in_context(step("重开校验句柄"), open_at(chain.parent(), chain.file_name(), O_RDONLY)));
        auto held = FileStamp::of(TRY(in_context(step("持有句柄 metadata"), regular(file.get(), true))));
        auto fresh = FileStamp::of(TRY(in_context(step("重开句柄 metadata"), regular(reopened.get(), true))));
        reopened.reset();
        const auto rule = archive.identity_rule();
        const bool settled = held == before && fresh.same_file(before, rule);
        // The same file, of the same size, whose times alone moved: read again.
        auto moved_at_most_in_time = [&before](const FileStamp& look, IdentityRule by) {
            return look.same_file(before, by) || look.only_times_moved(before, by);
        };
        if (!settled && !last && moved_at_most_in_time(held, IdentityRule::DeviceAndInode)
            && moved_at_most_in_time(fresh, rule))
            return false;
        if (!settled)
            return invalid_data(fmt::format("归档文件在校验后被替换：{}; before={}; held={}; reopened={}", relative_path,
                                            before.text(), held.text(), fresh.text()));
        TRY(in_context(step("父目录链重验"), chain.revalidate()));
        return true;
    }));
    TRY(in_context(step("归档根重验"), archive.revalidate()));
    return before;
}

SourceMtime time_of(const FileStamp& stamp)
{
    return {stamp.mtime_seconds, static_cast<std::uint32_t>(stamp.mtime_nanos)};
}

bool time_equals(const FileStamp& stamp, const SourceMtime& planned)
{
    return stamp.mtime_seconds == planned.seconds && stamp.mtime_nanos == static_cast<std::int64_t>(planned.nanos);
}

}  // namespace

Result<FileStamp> verify_file(const NetworkArchive& archive, std::string_view relative_path,
                              const FileDigest& expected, const std::optional<SourceMtime>& planned_time,
                              const Cancel& cancel, NetworkProgress* progress, const ProgressSink& sink)
{
    auto stamp = TRY(verify_content(archive, relative_path, expected, cancel, progress, sink, nullptr));
    if (planned_time && !time_equals(stamp, *planned_time)) {
        auto actual = time_of(stamp);
        return mtime_mismatch("目标文件修改时间与计划冲突，原文件已保留：" + std::string(relative_path), *planned_time,
                              actual.seconds, actual.nanos);
    }
    return stamp;
}

Result<SettledFile> verify_settling_time(const NetworkArchive& archive, std::string_view relative_path,
                                         const FileDigest& expected, const std::optional<SourceMtime>& planned_time,
                                         NetworkProgress* progress, const PublishContext& context)
{
    // A read-back the phase does not count still reports each chunk, with the phase's progress
    // as it stands: a large file read back over the network takes long, and a run that reports
    // nothing for a while is one its share keeps waiting.
    NetworkProgress uncounted;
    const ProgressSink still_working = context.progress && context.sink
        ? ProgressSink([&context](const NetworkProgress&) { context.sink(*context.progress); })
        : ProgressSink();
    FileStamp stamp;
    std::optional<ParentChain> chain;
    UniqueFd held;
    TRY(again_while_times_settle([&](bool last) -> Result<bool> {
        stamp = TRY(verify_content(archive, relative_path, expected, context.cancel, progress ? progress : &uncounted,
                                   progress ? context.sink : still_working, context.proofs));
        if (!planned_time || time_equals(stamp, *planned_time))
            return true;
        chain = TRY(ParentChain::open(archive.root(), relative_path, false, archive.identity_rule()));
        held = TRY(open_at(chain->parent(), chain->file_name(), O_RDONLY));
        // Only the very file whose content was just proven gets its time back; one whose server
        // stamped it meanwhile (see again_while_times_settle) is proven again first.
        auto now = FileStamp::of(TRY(regular(held.get(), true)));
        if (!last && now.only_times_moved(stamp, chain->rule()))
            return false;
        if (!now.same_file(stamp, chain->rule()))
            return invalid_data(fmt::format("归档文件在校验期间发生变化：{}", relative_path));
        return true;
    }));
    if (!planned_time || time_equals(stamp, *planned_time))
        return SettledFile{stamp, false};
    TRY(set_planned_time(archive, *chain, held.get(), *planned_time, context));
    return SettledFile{
        TRY(verify_file(archive, relative_path, expected, planned_time, context.cancel, &uncounted, still_working)),
        true};
}

Result<FileStamp> current_stamp(const NetworkArchive& archive, std::string_view relative_path)
{
    auto chain = TRY(ParentChain::open(archive.root(), relative_path, false, archive.identity_rule()));
    auto file = TRY(open_at(chain.parent(), chain.file_name(), O_RDONLY));
    auto stamp = FileStamp::of(TRY(regular(file.get(), true)));
    TRY(chain.revalidate());
    return stamp;
}

}  // namespace kelvarin::core::nas
