#include "core/pipeline/writers/exclusive_writer.hpp"

#include "core/device/volume_queries.hpp"
#include "core/fs/new_file_creation.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/fs/vanished_folder.hpp"
#include "core/pipeline/copy_plan.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/destination/run_destination.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "core/pipeline/writers/no_replace_install.hpp"
#include "core/pipeline/destination/partial_scope.hpp"
#include "core/pipeline/writers/target_writer.hpp"
#include "core/test_point.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/encoding/uuid.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"
#include "platform/files/uncached_io.hpp"
#include "platform/run_fence.hpp"
#include "platform/volumes/filesystem_type.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core::pipeline {

using platform::sys;
using platform::UniqueFd;

namespace {

AppError invalid_data(std::string_view text) { return io_failure(CopyIoKind::InvalidData, std::string(text)); }

}  // namespace

ExclusivePublishState ExclusivePublishFile::state(ExclusivePublishPhase phase) const
{
    return {1, token, expected_size, phase};
}

Result<void> ExclusivePublishFile::sync_final_parent() const
{
    auto [parent, name] = TRY(fixed_parent_and_name(root, final_path));
    return platform::full_sync(parent.get());
}

Result<UniqueFd> ExclusivePublishFile::open_and_validate_final(bool expect_complete) const
{
    auto [parent, name] = TRY(fixed_parent_and_name(root, final_path));
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    auto first = TRY(platform::open_at(parent.get(), name.c_str(), kFlags));
    struct stat info {};
    if (sys().fstat(first.get(), &info) != 0)
        return AppError::io(errno);
    if (!S_ISREG(info.st_mode))
        return invalid_data("ExFAT 正式路径已不是普通文件");
    auto expected = state(expect_complete ? ExclusivePublishPhase::Complete : ExclusivePublishPhase::Writing);
    auto found = TRY(exclusive_publish_state(first.get()));
    if (!found)
        return invalid_data("ExFAT 正式路径缺少凯林 token");
    if (*found != expected)
        return invalid_data("ExFAT 正式路径的 token 或提交阶段已经改变");
    if (expect_complete && static_cast<std::uint64_t>(info.st_size) != expected_size)
        return invalid_data("ExFAT 正式路径的完成文件大小不符");
    auto second = TRY(platform::open_at(parent.get(), name.c_str(), kFlags));
    auto again = TRY(exclusive_publish_state(second.get()));
    if (!again || *again != expected)
        return invalid_data("ExFAT 正式路径在复核期间被替换");
    if (TRY(identity_of(first.get())) != TRY(identity_of(second.get())))
        return invalid_data("ExFAT 正式路径在复核期间被替换");
    return first;
}

Result<ExclusivePublishFile> begin_exclusive_publish(const std::filesystem::path& root,
                                                     const std::filesystem::path& final_path,
                                                     const std::string& relative, std::uint64_t expected_size,
                                                     const StreamContext& context, MissingFolders missing,
                                                     platform::WritingInPlace& in_place)
{
    auto token = Uuid::random_v4().hyphenated();
    ExclusivePublishIntent intent{1, token, relative, expected_size};
    // Into the scope folder the run has just made or found: never made again here.
    auto written = create_new_in_existing_folder(root, exclusive_record_relative(context.scope, token),
                                                 "ExFAT 拷贝事务记录", intent.to_json());
    if (written.is_error())
        return folder_missing(written.error(), root);
    auto record_path = written.release_value();
    FileIdentity record_identity;
    {
        auto record = TRY(open_regular_file_no_follow(record_path, false));
        record_identity = TRY(identity_of(record.get()));
    }

    auto created = create_new_file_with_cache(root, relative, *context.durability_cache, false, missing);
    if (created.is_error()) {
        auto error = folder_missing(created.error(), root);
        if (copy_io_kind(error) == CopyIoKind::AlreadyExists)
            error = io_failure(CopyIoKind::AlreadyExists, std::string(kFinalNameTakenText));
        auto removed = unlink_owned_private_record(root, record_path, record_identity);
        // A record gone with its folder leaves nothing to clean.
        if (removed.is_error() && removed.error().os_error() != ENOENT)
            return io_failure(copy_io_kind(removed.error()),
                              fmt::format("{}；ExFAT 事务记录无法安全清理：{}，已保留给人工处理", io_text(error),
                                          io_text(removed.error())));
        return error;
    }
    in_place.tell(half_written_file_text(final_path));
    ExclusivePublishFile file{root, final_path, record_path, token, record_identity, expected_size,
                              std::move(created.value().file)};
    test_point("exclusive-file-made");

    auto mark = [&]() -> Result<void> {
        TRY(set_exclusive_publish_state(file.writing.get(), file.state(ExclusivePublishPhase::Writing),
                                        StateWrite::Create));
        TRY(platform::full_sync(file.writing.get()));
        return file.sync_final_parent();
    }();
    if (mark.is_error()) {
        (void)platform::full_sync(file.writing.get());
        return io_failure(copy_io_kind(mark.error()),
                          fmt::format("{}；ExFAT 正式名与事务记录已原位保留，避免误动用户文件，需要人工处理",
                                      io_text(mark.error())));
    }
    TRY(file.open_and_validate_final(false));
    return file;
}

namespace {

// Steps after the last chunk: byte count, gate, durability, then the two-handle commit.
Result<void> finish_and_commit(ExclusivePublishFile& file, std::uint64_t total, std::optional<FileTime> modified,
                               const StreamContext& context, bool uncached, bool& published)
{
    if (context.cancelled())
        return cancelled_error();
    if (total != file.expected_size)
        return source_size_error(file.expected_size, total);
    TRY(context.allow_publication());
    if (modified)
        set_modification_time(file.writing.get(), *modified);
    TRY(platform::full_sync(file.writing.get()));
    if (uncached)
        platform::drop_cached_range(file.writing.get(), 0, 0);

    auto first = TRY(file.open_and_validate_final(false));
    auto complete = file.state(ExclusivePublishPhase::Complete);
    TRY(set_exclusive_publish_state(file.writing.get(), complete, StateWrite::Replace));
    TRY(platform::full_sync(file.writing.get()));
    auto second = TRY(file.open_and_validate_final(true));
    for (int fd : {first.get(), second.get()}) {
        auto found = TRY(exclusive_publish_state(fd));
        if (!found || *found != complete)
            return invalid_data("ExFAT 正式路径在提交句柄之间发生替换");
    }
    TRY(file.sync_final_parent());
    if (TRY(identity_of(first.get())) != TRY(identity_of(second.get())))
        return invalid_data("ExFAT 正式路径在提交阶段被替换");

    // From here the file is complete under its final name: failures are reported as published.
    published = true;
    TRY(clear_exclusive_publish_state(second.get()));
    TRY(platform::full_sync(second.get()));
    auto cleared = TRY(identity_of(second.get()));
    auto third = TRY(open_regular_file_no_follow(file.final_path, false));
    if (TRY(identity_of(third.get())) != cleared || TRY(exclusive_publish_state(third.get())))
        return invalid_data("ExFAT 正式路径在清理事务标记时被替换");
    TRY(file.sync_final_parent());
    return unlink_owned_private_record(file.root, file.record_path, file.record_identity);
}

// What became of an interrupted file that stays where it is, for the user who must handle it:
// always naming the file (which may be the only one of the run left to handle) and the file
// system it is on, and, for a file known to be the run's own, the way on: `whole` once every
// byte of it was written.
std::string keep_in_place_reason(ExclusivePublishFile& file, bool whole)
{
    const auto path = lossy_utf8(file.final_path.native());
    const auto filesystem = platform::filesystem_display_name_at(file.final_path);
    auto unsettled = [&](const AppError& error) {
        return fmt::format("中断文件无法安全自动清理：{} 上的中断文件“{}”：{}，需要人工处理", filesystem, path, io_text(error));
    };
    auto found = exclusive_publish_state(file.writing.get());
    if (found.is_error())
        return unsettled(found.error());
    if (!*found || **found != file.state(ExclusivePublishPhase::Writing))
        return fmt::format("中断文件无法安全自动清理：{} 上的中断文件“{}”缺少匹配的凯林标记，已保留文件，需要人工处理",
                           filesystem, path);
    auto synced = platform::full_sync(file.writing.get());
    if (synced.is_error())
        return unsettled(synced.error());
    auto parent = file.sync_final_parent();
    if (parent.is_error())
        return unsettled(parent.error());
    return whole ? uncommitted_file_text(file.final_path) : half_written_file_text(file.final_path);
}

}  // namespace

std::optional<WriteFail> write_target_exclusive(const std::filesystem::path& root,
                                                const std::filesystem::path& final_path, RunDestination& destination,
                                                std::uint64_t expected_size, std::optional<FileTime> modified,
                                                ChunkReceiver receiver, const StreamContext& context)
{
    auto fail = [](const AppError& error) { return classify_write_failure(error, false); };
    if (!device::mount_available_for_path(final_path))
        return fail(io_failure(CopyIoKind::NotFound, "目标盘未挂载或已断开"));
    // A root missing now is made only when it is the run's to make; else it was removed.
    auto make_root = destination.root_to_make_by_path();
    if (make_root.is_error())
        return fail(make_root.error());
    auto scoped = ensure_partial_scope(root, context.scope, *context.durability_cache, *make_root);
    if (scoped.is_error())
        return fail(scoped.error());
    if (auto noted = destination.note_root_by_path(); noted.is_error())
        return fail(noted.error());
    auto below = path_below(final_path, root);
    if (!below)
        return fail(io_failure(CopyIoKind::InvalidInput, "目的地文件跳出根目录"));
    auto relative = dest_rel_string(*below);
    auto joined = checked_join(root, relative, "ExFAT 目的地文件");
    if (joined.is_error())
        return fail(app_error_as_io(joined.error()));

    // Under its final name from its making until its commit: a give-up meanwhile leaves it
    // part-written (empty, when it stopped in the marking), or, once its every byte is written,
    // whole with its commit unfinished. Noted as soon as the file is made, never before: a give-up
    // while its record is written names no file that is not there.
    platform::WritingInPlace in_place;
    auto begun = begin_exclusive_publish(root, final_path, relative, expected_size, context,
                                         destination.makes_media_folders() ? MissingFolders::Make : MissingFolders::Refuse,
                                         in_place);
    if (begun.is_error())
        return fail(begun.error());
    auto file = begun.release_value();
    test_point("exclusive-file-begun");

    const bool uncached = request_uncached_for_verification(file.writing.get(), context);
    bool published = false;
    bool whole = false;
    auto done = [&]() -> Result<void> {
        auto total = TRY(receive_and_write(file.writing.get(), root, receiver, context));
        whole = total == file.expected_size;
        if (whole) {
            in_place.tell(uncommitted_file_text(file.final_path));
            test_point("exclusive-file-written");
        }
        return finish_and_commit(file, total, modified, context, uncached, published);
    }();
    if (!done.is_error())
        return std::nullopt;
    if (published)
        return classify_write_failure(done.error(), true);
    // Deleted with its folder while it was written (someone is deleting the destination): nothing is
    // left to tell of. A file moved away with its folder is still there, and is told below.
    if (auto missing = folder_missing(done.error(), root); is_vanished_folder_text(io_text(missing))) {
        struct stat info {};
        if (sys().fstat(file.writing.get(), &info) == 0 && info.st_nlink == 0)
            return fail(missing);
    }
    // Never removed: a half-written file under its final name is left, with its records, for
    // the user or the next run's recovery.
    return WriteFail{fmt::format("{}；{}", describe_io(done.error()), keep_in_place_reason(file, whole)),
                     true, false};
}

}  // namespace kelvarin::core::pipeline
