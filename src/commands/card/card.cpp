#include "commands/card/card.hpp"

#include "core/deadline_call.hpp"
#include "core/media/bounded_card_scan.hpp"
#include "core/device/candidate_mounts.hpp"
#include "core/device/eject.hpp"
#include "core/device/volume_listing.hpp"
#include "core/device/volume_probe.hpp"
#include "core/device/watcher.hpp"
#include "core/media/scanner.hpp"
#include "shell/application.hpp"
#include "tasks/card_copy/copy_scan_cache.hpp"

#include <filesystem>
#include <memory>
#include <pthread.h>

namespace kelvarin::commands {

// The `mediaExtensions` argument: the user's three lists, checked when they are compiled.
template <>
struct ArgumentTraits<core::MediaExtensionMap> {
    static constexpr std::string_view kType = "MediaExtensionMap";
    static Result<core::MediaExtensionMap> read(const core::Json& value, shell::Application&)
    {
        return core::MediaExtensionMap::from_json(value);
    }
};

namespace {

constexpr std::size_t kWatcherStackBytes = 2 * 1024 * 1024;

// The probe reads the volume's tree and sizes; a share or disk that stops answering must leave
// the watcher's pass free, and the watcher retries a timed-out probe.
core::device::ProbeOutcome bounded_probe(const std::filesystem::path& mount)
{
    return core::call_with_deadline<std::optional<models::VolumeInfo>>(
        mount.string(), core::kStorageDeadline, [mount] { return core::device::probe_volume_for_watcher(mount); });
}

void* run_watcher(void* raw)
{
    std::unique_ptr<core::device::DeviceWatcher> watcher(static_cast<core::device::DeviceWatcher*>(raw));
    watcher->run_forever();
}

}  // namespace

std::vector<models::VolumeInfo> list_volumes()
{
    // One listing for the process: a probe that outlives its page keeps its late result here.
    static auto* const listing = new core::device::VolumeListing(
        [](const std::filesystem::path& mount) { return core::device::probe_volume_for_watcher(mount); },
        core::kPageReadDeadline);
    return listing->list(core::device::list_candidate_mounts());
}

Result<core::scanner::CardScanResult> scan_card(const std::string& mount_point,
                                                std::optional<std::uint16_t> boundary_minutes,
                                                std::optional<core::MediaExtensionMap> extensions)
{
    // A relative path would be resolved against the program's working directory, which is no
    // card the user chose ("..", "." or "" would scan the program's own folders).
    if (!std::filesystem::path(mount_point).is_absolute())
        return AppError::other("存储卡路径必须是绝对路径:" + mount_point);
    auto classifier = TRY(extensions.value_or(core::MediaExtensionMap::defaults()).compile());
    TRY(core::ensure_storage_answers("存储卡", mount_point));
    auto scan = TRY(core::scanner::scan_card_bounded(
        mount_point, boundary_minutes.value_or(core::scanner::kDefaultShootDayBoundary), std::move(classifier)));
    auto hint = core::scanner::camera_hint(mount_point, scan.clips);
    return core::scanner::summarize(mount_point, hint, scan.clips);
}

Result<void> spawn_device_watcher(shell::Application& app)
{
    core::device::WatcherHooks hooks;
    hooks.list_candidates = [] { return core::device::list_candidate_mounts(); };
    hooks.probe = bounded_probe;
    // A card's mount that came or went may have swapped the card behind a cached scan.
    hooks.mounts_changed = [cache = app.managed().get<tasks::CopyScanCache>()](const std::set<std::string>& changed) {
        if (cache)
            cache->invalidate(changed);
    };
    hooks.emit = [&app](std::string_view event, const models::VolumeInfo& volume) {
        app.emit(event, models::volume_info_to_json(volume));
    };
    auto watcher = std::make_unique<core::device::DeviceWatcher>(std::move(hooks));
    // The mounts of this moment are the ones later passes compare with. Taken here, before the
    // page is answered: were the thread's first pass to find them, on a busy machine it could
    // come while a card's first scan runs and report every mount as just changed, refusing a
    // plan whose card never moved.
    watcher->refresh_mounts();

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWatcherStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, &run_watcher, watcher.get());
    pthread_attr_destroy(&attributes);
    if (failed != 0)
        return AppError::io(failed);
    watcher.release();   // owned by the thread from here on
    return {};
}

void register_card_commands(CommandRegistry& registry)
{
    registry.implement("list_removable_volumes",
                       []() -> Result<core::OrderedJson> { return models::volume_info_list_to_json(list_volumes()); });
    registry.implement("scan_card",
                       [](std::string mount_point, std::optional<std::uint16_t> boundary_minutes,
                          std::optional<core::MediaExtensionMap> extensions) -> Result<core::OrderedJson> {
                           return core::scanner::card_scan_result_to_json(
                               TRY(scan_card(mount_point, boundary_minutes, std::move(extensions))));
                       });
    registry.implement("eject_volume", [](std::string mount_point) { return core::eject_volume(mount_point); });
}

}  // namespace kelvarin::commands
