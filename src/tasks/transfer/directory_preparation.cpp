#include "tasks/transfer/directory_preparation.hpp"

#include "core/encoding/uuid.hpp"
#include "core/fs/durability.hpp"
#include "core/fs/guarded_child_directories.hpp"
#include "core/fs/path_resolution.hpp"
#include "core/ownership/transfer_directory_claim.hpp"
#include "core/ownership/transfer_identity.hpp"
#include "core/test_point.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kelvarin::tasks::transfer {

namespace {

using core::StableDirectoryGuard;
using core::transfer::same_directory_identity;
using store::transfer::DirectoryPublication;
using store::transfer::RecordMap;

bool is_not_found(const AppError& error) { return error.kind() == ErrorKind::Io && error.os_error() == ENOENT; }

AppError occupied(const AppError& failure) { return AppError::other("目录落点已被占用或无法创建：" + failure.message()); }

// Owned directory whose clean-up may have been interrupted: the claim mark goes, the identity stays.
Result<void> confirm_owned(const TransferService& service, Record& record, const std::string& key,
                           const std::filesystem::path& full_path, const std::string& relative,
                           const StableDirectoryGuard& root_guard)
{
    const auto owned = record.claimed_directories.at(key);
    auto directory = TRY(core::open_descendant_directory(root_guard, relative, "已认领传输目录"));
    if (!same_directory_identity(TRY(core::transfer_identity(directory)), owned))
        return AppError::other("已分配目录的身份发生变化");
    if (auto pending = record.pending_directories.find(key); pending != record.pending_directories.end()) {
        const auto publication = pending->second;
        if (!publication.token)
            return AppError::other("旧版待发布目录记录需要保留现场并重新预检");
        if (publication.identity &&
            !same_directory_identity(TRY(core::transfer_identity(directory)), *publication.identity))
            return AppError::other("待清理传输目录的身份发生变化");
        if (TRY(core::verify_transfer_directory_claim(directory.fd(), *publication.token)))
            TRY(core::remove_transfer_directory_claim(directory, *publication.token));
        TRY(directory.revalidate(full_path));
        if (!same_directory_identity(TRY(core::transfer_identity(directory)), owned))
            return AppError::other("待清理传输目录的身份发生变化");
        record.pending_directories.erase(key);
        TRY(service.persist_entry(record, RecordMap::PendingDirectories, key));
    }
    return directory.revalidate(full_path);
}

// A new folder is made under this name, marked as the task's, and only then renamed into place
// without replacing: a stop in between leaves a marked folder here, which the retry takes up,
// never an unmarked one under the final name that no retry could tell from someone else's.
std::string staging_name(const std::string& token) { return ".kelvarin-folder-" + token; }

// The marked folder waiting under the staging name: the one a stopped attempt left, or a new one.
Result<StableDirectoryGuard> staged_directory(const StableDirectoryGuard& parent, const std::string& token)
{
    const auto name = staging_name(token);
    auto left = core::open_descendant_directory(parent, name, "待认领传输目录");
    if (left.has_value()) {
        // The token is this task's own; a folder under its name without the mark was made by the
        // stopped attempt before it could mark it, and nobody else has put anything in it.
        if (!TRY(core::verify_transfer_directory_claim(left->fd(), token)) && !TRY(left->is_empty()))
            return AppError::other("待恢复传输目录缺少匹配的归属标记，已保留原目录");
        TRY(core::install_transfer_directory_claim(*left, token));
        return left.release_value();
    }
    if (!is_not_found(left.error()))
        return left.release_error();
    auto created = core::create_child_directory(parent, name, core::ParentFlush::ByCaller);
    if (created.is_error())
        return occupied(created.error());
    core::test_point("transfer-folder-made");
    TRY(core::install_transfer_directory_claim(*created, token));
    return created.release_value();
}

Result<core::PublishStrategy> strategy_of(const StableDirectoryGuard& parent)
{
    const int duplicate = ::fcntl(parent.fd(), F_DUPFD_CLOEXEC, 3);
    if (duplicate < 0)
        return AppError::io(errno);
    auto strategy = core::safe_publish_strategy_handle(duplicate, parent.filesystem_types());
    ::close(duplicate);
    return strategy;
}

}  // namespace

Result<void> prepare_directory_at_guard(const TransferService& service, Record& record, std::size_t root,
                                        const std::string& root_path, const std::string& relative,
                                        const StableDirectoryGuard& root_guard)
{
    const auto key = store::transfer::entry_key(root, relative);
    const auto full_path = TRY(core::checked_join(root_path, relative, "传输目录"));
    if (record.claimed_directories.contains(key))
        return confirm_owned(service, record, key, full_path, relative, root_guard);

    const auto split = core::split_parent_and_name(relative);
    if (!full_path.has_parent_path())
        return AppError::internal();
    const std::string parent_relative = split.parent && *split.parent != "." ? split.parent->string() : "";
    const std::string name = full_path.filename().string();
    auto parent = TRY(core::open_descendant_directory(root_guard, parent_relative, "传输目录父级"));

    if (!record.pending_directories.contains(key)) {
        if (TRY(strategy_of(parent)) == core::PublishStrategy::Exclusive) {
            // No claim mark on such volumes: the directory is owned as soon as it exists, and its
            // entry is saved at once so a stop right after leaves as little unrecorded as possible.
            auto created = core::create_child_directory(parent, name, core::ParentFlush::Now);
            if (created.is_error())
                return occupied(created.error());
            record.claimed_directories[key] = TRY(core::transfer_identity(*created));
            return service.persist_entry(record, RecordMap::ClaimedDirectories, key);
        }
        auto existing = core::open_descendant_directory(root_guard, relative, "传输目录");
        if (existing.has_value())
            return AppError::other("目录落点已被占用，保留原目录");
        if (!is_not_found(existing.error()))
            return existing.release_error();
        record.pending_directories[key] = DirectoryPublication{core::Uuid::random_v4().hyphenated(), {}, {}};
        TRY(service.persist_entry(record, RecordMap::PendingDirectories, key));
    }

    const auto pending = record.pending_directories.at(key);
    if (!pending.token)
        return AppError::other("旧版待发布目录记录需要保留现场并重新预检");
    const auto& token = *pending.token;

    std::optional<core::Identity> creation_identity;
    auto opened = core::open_descendant_directory(root_guard, relative, "待认领传输目录");
    std::optional<StableDirectoryGuard> directory;
    if (opened.has_value()) {
        if (!TRY(core::verify_transfer_directory_claim(opened->fd(), token)))
            return AppError::other("待恢复传输目录缺少匹配的归属标记，已保留原目录");
        directory.emplace(opened.release_value());
    } else if (!is_not_found(opened.error())) {
        return opened.release_error();
    } else if (pending.identity) {
        return AppError::other("待恢复传输目录已经消失，已停止自动认领");
    } else {
        TRY(parent.revalidate(full_path.parent_path()));
        auto staged = TRY(staged_directory(parent, token));
        creation_identity = TRY(core::transfer_identity(staged));
        if (!TRY(staged.is_empty()))
            return AppError::other("新建传输目录在归属标记写入前发生变化");
        const auto from = staging_name(token);
        core::test_point("transfer-folder-marked");
        auto renamed = platform::rename_no_replace(parent.fd(), from.c_str(), parent.fd(), name.c_str());
        if (renamed.is_error() || *renamed != platform::NoReplaceRename::Renamed) {
            // The name was taken meanwhile (or the volume cannot rename without replacing): the
            // empty marked folder is ours and goes, the one under the name stays as it is.
            (void)platform::sys().unlinkat(parent.fd(), from.c_str(), AT_REMOVEDIR);
            return occupied(renamed.is_error() ? renamed.error() : AppError::io(ENOTSUP));
        }
        TRY(staged.rebind_after_rename(full_path));
        TRY(platform::full_sync(parent.fd()));
        directory.emplace(std::move(staged));
    }

    TRY(directory->revalidate(full_path));
    const auto observed = TRY(core::transfer_identity(*directory));
    TRY(directory->revalidate(full_path));
    if ((pending.identity && !same_directory_identity(*pending.identity, observed)) ||
        (creation_identity && !same_directory_identity(*creation_identity, observed)))
        return AppError::other("待恢复传输目录的身份发生变化，已保留原目录");
    record.pending_directories[key] = DirectoryPublication{token, std::nullopt, observed};
    TRY(service.persist_entry(record, RecordMap::PendingDirectories, key));
    record.claimed_directories[key] = observed;
    TRY(service.persist_entry(record, RecordMap::ClaimedDirectories, key));

    auto unchanged = [&]() -> Result<void> {
        TRY(directory->revalidate(full_path));
        if (!same_directory_identity(TRY(core::transfer_identity(*directory)), observed))
            return AppError::other("待清理传输目录的身份发生变化");
        return {};
    };
    TRY(unchanged());
    TRY(core::remove_transfer_directory_claim(*directory, token));
    TRY(unchanged());
    record.pending_directories.erase(key);
    TRY(service.persist_entry(record, RecordMap::PendingDirectories, key));
    TRY(parent.revalidate(full_path.parent_path()));
    return directory->revalidate(full_path);
}

}  // namespace kelvarin::tasks::transfer
