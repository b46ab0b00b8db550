#include "core/transfer/revalidate_pending.hpp"

#include "core/deadline_call.hpp"
#include "core/device/disk_not_connected.hpp"
#include "core/device/storage_location.hpp"
#include "core/device/volume_queries.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace kelvarin::core::transfer {

VolumeLookups system_volume_lookups()
{
    return {[](const std::filesystem::path& path, std::string_view label) {
                return device::persistent_volume_identity(path, label);
            },
            [](const std::filesystem::path& path) -> Result<std::uint64_t> {
                return TRY(device::try_volume_space(path)).free_bytes;
            }};
}

namespace {

// As the refusals name the folders of a transfer.
constexpr std::string_view kSourceLabel = "传输来源";
constexpr std::string_view kDestinationLabel = "传输目的地";

Result<void> check_sources(const TransferPlan& plan)
{
    // A planned folder is both a source folder and an item: looked up once, as a folder, when
    // the plan holds the same identity for both.
    std::map<std::string, Identity> folders_checked;
    for (const auto& [path, identity] : plan.source_directories) {
        note_storage_progress(path);   // a bounded check goes on while each folder answers
        auto now = read_identity(std::string(path));
        if (now.is_error())
            return source_lookup_error(path, now.error());
        if (*now != identity)
            return AppError::other("来源目录已变化，请重新预检：" + std::string(path));
        folders_checked.emplace(path, identity);
    }
    for (const auto& item : plan.items) {
        const auto folder = item.identity.is_directory ? folders_checked.find(item.source) : folders_checked.end();
        if (folder != folders_checked.end() && folder->second == item.identity)
            continue;
        note_storage_progress(item.source);
        auto now = read_identity(std::string(item.source));
        if (now.is_error())
            return source_lookup_error(item.source, now.error());
        if (*now != item.identity)
            return AppError::other("来源已变化，请重新预检：" + std::string(item.source));
    }
    return {};
}

Result<void> check_roots(const TransferPlan& plan, const std::vector<std::uint64_t>& required,
                         const VolumeLookups& volumes)
{
    struct VolumeNeed {
        std::uint64_t required = 0;
        std::uint64_t smallest_free = 0;
    };
    std::map<std::string, VolumeNeed> needs;
    for (std::size_t i = 0; i < plan.roots.size(); ++i) {
        const auto& root = plan.roots[i];
        note_storage_progress(root.path);
        auto now = read_identity(root.path);
        // An unplugged disk takes the folder along and brings it back: it is neither deleted nor
        // replaced, and the way on is to connect it.
        const auto moved_away = [&](std::string text) {
            return AppError::other(device::disk_not_connected(root.path).value_or(std::move(text)));
        };
        if (now.is_error() && now.error().kind() == ErrorKind::Io && now.error().os_error() == ENOENT)
            return moved_away(fmt::format("目的地文件夹“{}”已不在（被删除或移走），请放回原处后再重试，或重新预检", root.path));
        if (now.is_error())
            return AppError::other(fmt::format("无法读取目的地文件夹“{}”：{}", root.path, now.error().message()));
        if (!same_directory_identity(*now, root.identity))
            return moved_away("目的地身份已变化，请重新预检");
        if (TRY(volumes.volume_identity(root.path, "传输目的地")) != root.volume_id)
            return AppError::other("目的地身份已变化，请重新预检");
        const auto free = TRY(volumes.free_bytes(root.path));
        auto [need, first] = needs.try_emplace(root.volume_id, VolumeNeed{0, free});
        if (need->second.required > UINT64_MAX - required[i])
            return AppError::internal();
        need->second.required += required[i];
        need->second.smallest_free = first ? free : std::min(need->second.smallest_free, free);
    }
    for (const auto& [volume, need] : needs)
        if (need.required > need.smallest_free)
            return AppError::other("目的地存储卷空间不足");
    return {};
}

// `check` as a walk from `first`, on a helper that owns what it reads: a check given up on goes
// on with its own copies.
Result<void> walk_checked(std::string_view label, const std::string& first, std::function<Result<void>()> check)
{
    auto outcome = std::make_shared<std::optional<Result<void>>>();
    TRY(walk_with_deadline(label, first, kStorageDeadline,
                           [outcome, check = std::move(check)] { outcome->emplace(check()); }));
    return std::move(**outcome);
}

}  // namespace

Result<void> revalidate_pending(const TransferPlan& plan, const std::vector<std::uint64_t>& required,
                                const VolumeLookups& volumes)
{
    if (required.size() != plan.roots.size())
        return AppError::internal();
    TRY(check_sources(plan));
    return check_roots(plan, required, volumes);
}

Result<void> look_at_plan_folders(const TransferPlan& plan)
{
    // The sources the user chose: the items below no other item (a queued task no longer holds
    // its preview's tree). A folder's items follow it in the plan.
    std::vector<std::string> chosen;
    for (const auto& item : plan.items) {
        const std::string_view source = item.source;
        const bool below = std::any_of(chosen.begin(), chosen.end(), [&](std::string_view top) {
            return source.size() > top.size() && source.starts_with(top) && source[top.size()] == '/';
        });
        if (below)
            continue;
        chosen.push_back(item.source);
        TRY(ensure_storage_answers(kSourceLabel, item.source));
    }
    for (const auto& root : plan.roots)
        TRY(ensure_storage_answers(kDestinationLabel, root.path));
    return {};
}

Result<TransferPlan> revalidated_with_deadline(TransferPlan plan, const std::vector<std::uint64_t>& required,
                                               const VolumeLookups& volumes)
{
    if (required.size() != plan.roots.size())
        return AppError::internal();
    // Shared with the helpers, not copied: a large plan must not be held twice. Once a check has
    // answered its helper no longer reads the plan, so it is handed back whole.
    auto held = std::make_shared<TransferPlan>(std::move(plan));
    const std::optional<std::string> first_source =
        !held->source_directories.empty() ? std::optional(std::string(held->source_directories.front().first))
        : !held->items.empty()             ? std::optional(std::string(held->items.front().source))
                                           : std::nullopt;
    if (first_source)
        TRY(walk_checked(kSourceLabel, *first_source, [held] { return check_sources(*held); }));
    if (!held->roots.empty())
        TRY(walk_checked(kDestinationLabel, held->roots.front().path,
                         [held, required, volumes] { return check_roots(*held, required, volumes); }));
    return std::move(*held);
}

}  // namespace kelvarin::core::transfer
