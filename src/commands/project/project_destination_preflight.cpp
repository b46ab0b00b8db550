#include "commands/project/project_destination_preflight.hpp"

#include "platform/io_error_kind.hpp"
#include "tasks/card_copy/copy_destinations.hpp"
#include "tasks/card_copy/lost_destination.hpp"

#include <cerrno>
#include <fmt/format.h>

namespace kelvarin::commands {

namespace {

constexpr std::string_view kLabel = "项目上级目录";

// The volume can neither rename without replacing nor keep the recovery attribute of an
// exclusive create (or it is an SMB share): nothing can be published there safely.
AppError capability_refusal(const AppError& error)
{
    if (platform::io_kind(error) == platform::IoKind::Unsupported || error.os_error() == EOPNOTSUPP)
        return AppError::other("这个位置不能建立凯林所需的安全独占写入与中断恢复标记。请检查磁盘是否可写，"
                               "或改用以 ext4 等 Linux 文件系统格式化的本地工作盘。");
    const auto& text = error.details().empty() ? error.message() : error.details();
    return AppError::other(fmt::format("无法确认项目工作盘的安全写入能力：{}", text));
}

Result<core::PublishStrategy> publish_strategy_of(const std::filesystem::path& parent,
                                                  const platform::FilesystemTypes& types)
{
    auto directory = core::open_directory_no_follow(parent);
    if (directory.is_error())
        return capability_refusal(directory.error());
    auto strategy = core::safe_publish_strategy_handle(directory.value().get(), types);
    if (strategy.is_error())
        return capability_refusal(strategy.error());
    return strategy.release_value();
}

}  // namespace

Result<ProjectDestinationPreflight> ensure_project_destination_supported(const std::filesystem::path& parent,
                                                                         const tasks::ProjectStorage& storage)
{
    auto guard = TRY(core::StableDirectoryGuard::acquire(parent, kLabel, false, *storage.types));
    // The project's folder is made there first thing: a disk that takes no writes is named, with
    // what to do, as a card plan names it, never by the bare system error of that first write.
    if (tasks::destination_turned_read_only(parent))
        return tasks::read_only_folder_refusal(tasks::destination_spec(parent), "项目目录");
    auto volume_id = TRY(storage.volume_identity(parent, kLabel));
    TRY(guard.revalidate());
    auto strategy = TRY(publish_strategy_of(parent, *storage.types));
    TRY(guard.revalidate());
    auto again = TRY(storage.volume_identity(parent, kLabel));
    TRY(guard.revalidate());
    if (again != volume_id)
        return AppError::other("项目工作盘在预检期间被替换，已停止创建");
    return ProjectDestinationPreflight{std::move(guard), std::move(volume_id), strategy};
}

Result<void> ProjectDestinationPreflight::revalidate(const std::filesystem::path& parent,
                                                     const tasks::ProjectStorage& storage) const
{
    TRY(guard.revalidate(parent));
    auto identity = TRY(storage.volume_identity(parent, kLabel));
    TRY(guard.revalidate(parent));
    if (identity != volume_id)
        return AppError::other("项目工作盘在预检后被替换，已停止创建");
    return {};
}

}  // namespace kelvarin::commands
