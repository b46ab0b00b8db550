#include "core/pipeline/recovery/own_in_place_file.hpp"

#include "core/encoding/lossy_utf8.hpp"
#include "core/fs/anchored_files.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/pipeline/descriptor_ops.hpp"
#include "core/pipeline/io_failure.hpp"
#include "core/pipeline/recovery/recovery.hpp"
#include "core/pipeline/writers/exclusive_state.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvarin::core::pipeline {

using platform::sys;
using platform::UniqueFd;

namespace {

std::string path_below_root_text(const std::filesystem::path& root, const std::filesystem::path& path)
{
    auto below = path_below(path, root);
    return below ? below->string() : path.string();
}

// Completes a file whose state says "complete" with the right size: the attribute is removed,
// then the record, each after proving the file is still the same one.
Result<void> finish_complete_file(const std::filesystem::path& root, const std::filesystem::path& final_path,
                                  const std::filesystem::path& record, FileIdentity record_identity, int first,
                                  const ExclusivePublishState& state)
{
    auto [parent, name] = TRY(fixed_parent_and_name(root, final_path));
    auto second = TRY(open_regular_file_no_follow(final_path, false));
    auto second_state = TRY(exclusive_publish_state(second.get()));
    if (!second_state || *second_state != state || TRY(identity_of(second.get())) != TRY(identity_of(first)))
        return manual_exclusive_recovery_error(final_path, "complete 文件在恢复期间被替换");
    TRY(clear_exclusive_publish_state(second.get()));
    TRY(platform::full_sync(second.get()));
    auto cleared = TRY(identity_of(second.get()));
    auto third = TRY(open_regular_file_no_follow(final_path, false));
    if (TRY(identity_of(third.get())) != cleared || TRY(exclusive_publish_state(third.get())))
        return manual_exclusive_recovery_error(final_path, "complete 文件在事务清理前被替换");
    TRY(platform::full_sync(parent.get()));
    return unlink_owned_private_record(root, record, record_identity);
}

}  // namespace

Result<std::optional<std::filesystem::path>> resolve_in_place_record(const std::filesystem::path& root,
                                                                     const std::filesystem::path& record_path,
                                                                     const std::string& token,
                                                                     CopyRecoveryInspection* inspection,
                                                                     UnfinishedFile unfinished)
{
    using Kept = std::optional<std::filesystem::path>;
    auto manual = [&](const std::filesystem::path& path, std::string_view detail) {
        return manual_exclusive_recovery_error(path, detail);
    };
    // Every file is closed before it is removed: a file system that keeps a removed file that is
    // still open under a hidden name of its own (FUSE does) would leave that name in its folder.
    auto record = open_file_beneath(root, path_below_root_text(root, record_path), "ExFAT 事务记录");
    if (record.is_error())
        return manual(record_path, record.error().message());
    struct stat info {};
    if (sys().fstat(record->get(), &info) != 0)
        return app_error_as_io(AppError::io(errno));
    if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kExclusiveRecordLimit)
        return manual(record_path, "事务记录异常过大");
    FileIdentity record_identity{info.st_dev, info.st_ino};
    // The record goes, its write being over; an inspection only reads.
    auto drop_record = [&]() -> Result<Kept> {
        if (!inspection) {
            auto removed = unlink_owned_private_record(root, record_path, record_identity);
            if (removed.is_error())
                return app_error_as_io(removed.error());
        }
        return Kept();
    };
    // The record is written and made durable before the final file is created: an empty one
    // means the run died between creating and writing it, and nothing else was begun.
    if (info.st_size == 0) {
        record->reset();
        return drop_record();
    }
    auto bytes = read_at_most(record->get(), kExclusiveRecordLimit);
    record->reset();
    if (bytes.is_error())
        return app_error_as_io(bytes.error());
    auto intent = ExclusivePublishIntent::parse(*bytes);
    if (intent.is_error())
        return manual(record_path, io_text(intent.error()));
    if (intent->schema_version != 1 || intent->token != token)
        return manual(record_path, "事务记录版本或 token 不匹配");

    auto final_path = TRY(checked_join(root, intent->relative_path, "ExFAT 恢复目的地文件"));
    struct stat found {};
    if (sys().fstatat(AT_FDCWD, final_path.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return app_error_as_io(AppError::io(errno));
        return drop_record();   // the copy never started writing, or its file was taken away
    }
    if (!S_ISREG(found.st_mode))
        return manual(final_path, "正式路径已不是普通文件");

    Result<UniqueFd> opened = inspection ? open_file_beneath(root, intent->relative_path, "ExFAT 中断文件")
                                         : open_regular_file_no_follow(final_path, true);
    if (opened.is_error())
        return manual(final_path, opened.error().message());
    struct stat file_info {};
    if (sys().fstat(opened->get(), &file_info) != 0)
        return app_error_as_io(AppError::io(errno));
    if (!S_ISREG(file_info.st_mode))
        return manual(final_path, "正式路径已不是普通文件");
    auto state = exclusive_publish_state(opened->get());
    if (state.is_error())
        return manual(final_path, io_text(state.error()));
    auto size = static_cast<std::uint64_t>(file_info.st_size);
    // The final file goes only while it is still the file opened and judged here.
    auto remove_final_file = [&]() -> Result<void> {
        auto identity = identity_of(opened->get());
        if (identity.is_error())
            return app_error_as_io(identity.error());
        opened->reset();
        auto removed = unlink_owned_private_record(root, final_path, *identity);
        if (removed.is_error())
            return manual(final_path, io_text(removed.error()));
        return {};
    };
    if (!*state || (*state)->token != token) {
        // This record's write is over. Without a mark the file is whole (a commit takes the mark
        // away only once the file is complete and durable; a stop before the record went leaves
        // just the record) or no longer this copy's; with another copy's mark it belongs to that
        // copy's record. Either way the record goes and the file stays, for the next copy that
        // plans it to compare with its source; but an empty file without a mark, which a copy
        // stopped between making it and marking it left, goes too: left there, it would hold the
        // name of the clip it was to become.
        const bool made_not_marked = !*state && size == 0 && intent->expected_size > 0;
        if (inspection) {
            // Listed as the unfinished write it is, as recovery will take it away: a reader of
            // the inspection must not take it for a file the copy finished.
            if (!made_not_marked)
                return Kept();
            inspection->files.push_back({lossy_utf8(final_path.native()), size, intent->expected_size});
            return Kept(final_path);
        }
        if (made_not_marked)
            TRY(remove_final_file());
        return drop_record();
    }
    if ((*state)->schema_version != 1 || (*state)->expected_size != intent->expected_size)
        return manual(final_path, "事务记录与文件 token 不匹配");
    if ((*state)->phase == ExclusivePublishPhase::Writing) {
        if (inspection) {
            inspection->files.push_back({lossy_utf8(final_path.native()), size, intent->expected_size});
            return Kept(final_path);
        }
        // The token proves the file this run's own, and the removal takes only that same file.
        const bool cut_short = size < intent->expected_size;
        const bool whole_and_dismissed = size == intent->expected_size && unfinished == UnfinishedFile::Removed;
        if (cut_short || whole_and_dismissed) {
            TRY(remove_final_file());
            return drop_record();
        }
        return Kept(final_path);
    }
    if (size != intent->expected_size)
        return manual(final_path, "complete 标记与文件大小不一致");
    if (inspection)
        return Kept();
    auto finished = finish_complete_file(root, final_path, record_path, record_identity, opened->get(), **state);
    if (finished.is_error() && finished.error().kind() != ErrorKind::Other)
        return app_error_as_io(finished.error());
    if (finished.is_error())
        return finished.release_error();
    return Kept();
}

}  // namespace kelvarin::core::pipeline
