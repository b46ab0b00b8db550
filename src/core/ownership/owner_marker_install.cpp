#include "core/ownership/owner_marker_install.hpp"

#include "core/fs/anchored_files.hpp"
#include "core/fs/durability.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_markers.hpp"
#include "core/ownership/owner_recovery_record.hpp"
#include "core/test_point.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kelvarin::core {

using platform::sys;
using platform::UniqueFd;

namespace {

// Collisions of fresh UUID names mean something is producing names in our way.
constexpr int kTempNameAttempts = 8;

AppError claimed_by_another_project() { return AppError::other("目录已被另一个项目抢先认领"); }

// A run killed between creating its temporary file and removing it leaves the file behind for
// good; the next install into the same folder takes such leftovers away. Installs into one folder
// never overlap: the project's lease serialises them, and a second instance never runs.
void remove_stale_owner_temps(int metadata)
{
    auto names = entry_names_at_guard(metadata);
    if (names.is_error())
        return;   // only tidying: the install itself reports what matters
    bool removed = false;
    for (const auto& name : *names) {
        struct stat info {};
        if (is_owner_temp_name(name) && sys().fstatat(metadata, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode))
            removed = sys().unlinkat(metadata, name.c_str(), 0) == 0 || removed;
    }
    if (removed)
        (void)platform::full_sync(metadata);
}

Result<UniqueFd> open_metadata_for_install(const StableDirectoryGuard& guard)
{
    auto metadata = TRY(open_owner_metadata_directory(guard.fd(), true));
    if (!metadata)
        return AppError::other("项目元数据目录创建后不存在");
    remove_stale_owner_temps(metadata->get());
    return std::move(*metadata);
}

struct TempFile {
    UniqueFd file;
    std::string name;
};

Result<TempFile> create_owner_temp(int metadata)
{
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        auto name = new_owner_temp_name();
        auto created = create_exclusive_at(metadata, name);
        if (created.has_value())
            return TempFile{created.release_value(), std::move(name)};
        if (created.error().os_error() != EEXIST)
            return created.release_error();
    }
    return AppError::other("无法建立唯一的项目身份临时文件");
}

// Writes and flushes the temporary file, then proves its name still denotes it: the content
// is what gets published by the rename.
Result<void> write_owner_temp(int metadata, const TempFile& temp, std::string_view bytes)
{
    TRY(platform::write_all(temp.file.get(), bytes));
    TRY(platform::full_sync(temp.file.get()));
    if (!TRY(owner_temp_matches_open_file(metadata, temp.name, temp.file.get())))
        return AppError::other("项目身份临时文件在发布前被替换");
    return {};
}

Result<void> install_atomically(const StableDirectoryGuard& guard, std::string_view marker_path,
                                const ProjectOwner& owner)
{
    if (auto present = TRY(read_owner_marker_expected_at_guard(guard, marker_path, std::nullopt)))
        return *present == owner ? Result<void>() : claimed_by_another_project();

    auto bytes = TRY(owner_marker_bytes(owner));
    auto metadata = TRY(open_metadata_for_install(guard));
    auto final_name = TRY(owner_marker_file_name(marker_path));
    auto temp = TRY(create_owner_temp(metadata.get()));

    if (auto written = write_owner_temp(metadata.get(), temp, bytes); written.is_error()) {
        // Best effort: the failure being reported matters more than the clean-up's.
        (void)remove_open_owner_temp(metadata.get(), temp.name, temp.file.get());
        (void)platform::full_sync(metadata.get());
        return written;
    }

    core::test_point("owner-marker-written");
    auto renamed = platform::rename_no_replace(metadata.get(), temp.name.c_str(), metadata.get(), final_name.c_str());
    Result<void> outcome;
    if (renamed.has_value() && *renamed == platform::NoReplaceRename::Renamed)
        outcome = platform::full_sync(metadata.get());
    // Whatever the rename did, the temporary name must not stay behind as this run's file.
    auto removed = remove_open_owner_temp(metadata.get(), temp.name, temp.file.get());
    auto synced = platform::full_sync(metadata.get());
    if (outcome.is_error())
        return outcome;
    if (removed.is_error())
        return removed;
    if (synced.is_error())
        return synced;

    temp.file.reset();
    metadata.reset();
    if (renamed.has_value() && *renamed == platform::NoReplaceRename::Renamed) {
        auto read_back = TRY(read_owner_marker_expected_at_guard(guard, marker_path, std::nullopt));
        if (!read_back)
            return AppError::other("项目身份标记写入后无法读取");
        if (*read_back != owner)
            return AppError::other("项目身份标记写入时发生冲突");
        return {};
    }
    if (renamed.has_value())   // the volume refused the no-replace rename after all
        return AppError::io(ENOTSUP);
    if (renamed.error().os_error() != EEXIST)
        return renamed.release_error();
    // Another installer won the race: its marker decides.
    auto winner = TRY(read_owner_marker_expected_at_guard(guard, marker_path, std::nullopt));
    if (!winner)
        return AppError::other("项目身份最终名已被不安全对象占用");
    return *winner == owner ? Result<void>() : claimed_by_another_project();
}

// Writing the record right after the exclusive create failed with `failure`: take the new,
// empty file away again so that the name is free for the next attempt.
AppError roll_back_new_marker(int metadata, const std::string& name, int file, AppError failure)
{
    auto rolled_back = remove_open_owner_temp(metadata, name, file);
    if (rolled_back.has_value())
        rolled_back = platform::full_sync(metadata);
    if (rolled_back.has_value())
        return failure;
    return AppError::other(fmt::format("{}；ExFAT 身份文件初始化回滚也失败：{}。已保留现场，需要人工处理",
                                       failure.message(), rolled_back.error().message()));
}

// The final name existed already: only a marker of the same owner, or an unfinished install of
// it proven by its recovery record, is accepted.
Result<void> accept_existing_exclusive_marker(const StableDirectoryGuard& guard, int metadata,
                                              const std::string& name, const ProjectOwner& owner,
                                              std::string_view bytes)
{
    auto file = TRY(platform::open_at(metadata, name.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    auto record = TRY(read_owner_exclusive_state(file.get()));
    if (record) {
        if (!owner_exclusive_state_matches(*record, owner, bytes))
            return AppError::other("ExFAT 项目身份标记与当前项目不匹配，已保留给人工处理");
        return complete_owner_marker_on_open_file(guard, metadata, name, file.get(), *record, owner, bytes);
    }
    auto content = read_owner_bytes_from_open_file(file.get());
    if (content.is_error())
        return AppError::other("ExFAT 项目身份最终名已存在但没有凯林恢复标记，已保留，需要人工处理");
    auto existing = parse_project_owner(*content);
    if (existing.is_error())
        return AppError::other("ExFAT 项目身份最终名已损坏且无恢复标记，已保留，需要人工处理");
    TRY(existing->validate_identity());
    return *existing == owner ? Result<void>() : claimed_by_another_project();
}

Result<void> install_exclusively(const StableDirectoryGuard& guard, std::string_view marker_path,
                                 const ProjectOwner& owner)
{
    TRY(guard.revalidate());
    auto bytes = TRY(owner_marker_bytes(owner));
    auto metadata = TRY(open_metadata_for_install(guard));
    auto name = TRY(owner_marker_file_name(marker_path));

    auto created = platform::open_at(metadata.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                     0600);
    if (created.is_error()) {
        if (created.error().os_error() == EEXIST)
            return accept_existing_exclusive_marker(guard, metadata.get(), name, owner, bytes);
        return created.release_error();
    }
    auto file = created.release_value();
    auto record = owner_exclusive_state(owner, bytes);
    if (auto recorded = set_owner_exclusive_state(file.get(), record, platform::XattrMode::Create); recorded.is_error())
        return roll_back_new_marker(metadata.get(), name, file.get(), recorded.release_error());
    // The record must be durable before the content: a crash in between leaves a file that the
    // next run can recognise as this install.
    TRY(platform::full_sync(file.get()));
    TRY(platform::full_sync(metadata.get()));
    return complete_owner_marker_on_open_file(guard, metadata.get(), name, file.get(), record, owner, bytes);
}

}  // namespace

Result<void> install_owner_marker_at_guard(const StableDirectoryGuard& guard, std::string_view marker_path,
                                           const ProjectOwner& owner)
{
    switch (TRY(safe_publish_strategy_handle(guard.fd(), guard.filesystem_types()))) {
    case PublishStrategy::Atomic:
        return install_atomically(guard, marker_path, owner);
    case PublishStrategy::Exclusive:
        return install_exclusively(guard, marker_path, owner);
    }
    return AppError::internal();
}

}  // namespace kelvarin::core
