#include "tasks/card_copy/copy_plan_build.hpp"

#include "core/device/copy_storage.hpp"
#include "core/device/disk_not_connected.hpp"
#include "core/device/volume_queries.hpp"
#include "core/encoding/lossy_utf8.hpp"
#include "core/encoding/uuid.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/preset_rules.hpp"
#include "core/media/card_fingerprint.hpp"
#include "core/ownership/owned_nesting.hpp"
#include "core/ownership/target_ownership.hpp"
#include "core/verify/verify_mode.hpp"
#include "core/chosen_folder.hpp"
#include "platform/free_memory.hpp"
#include "store/card_sessions/copied_files_ledger.hpp"
#include "store/owned_paths/copy_admission.hpp"
#include "store/owned_paths/owned_path_topology.hpp"
#include "tasks/card_copy/card_told_apart.hpp"
#include "tasks/card_copy/copy_destinations.hpp"
#include "tasks/destination_room.hpp"
#include "tasks/card_copy/lost_destination.hpp"
#include "tasks/card_copy/copy_selection.hpp"
#include "tasks/project/project_creation_routing.hpp"
#include "tasks/project/project_root_access.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <fmt/format.h>
#include <span>
#include <system_error>

namespace kelvarin::tasks {

namespace {

constexpr std::string_view kCardUnreadable = "读不到这张卡了,是不是被拔掉或者弹出了?";
// Files of a scan given back between two returns of the freed heap to the system: a return walks
// the allocator's free blocks, so it is made a few times per big card, not per clip.
constexpr std::size_t kFilesPerRelease = 16384;

using core::routing::ClipRoutes;
using core::routing::Route;
using models::MediaKind;

std::string_view kind_word(MediaKind kind)
{
    switch (kind) {
    case MediaKind::Video: return "视频";
    case MediaKind::Photo: return "照片";
    case MediaKind::Audio: return "录音";
    }
    return "";
}

bool blank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

std::optional<Route> apply_organization(std::optional<Route> route, models::IngestOrganization organization)
{
    if (route && organization != models::IngestOrganization::Inherit)
        route->roll_subfolder = organization == models::IngestOrganization::Rolls;
    return route;
}

Result<ClipRoutes> resolve_ingest_routes_for_build(store::Connection& connection, const models::Preset& preset,
                                                   models::IngestOrganization organization, std::string_view lang,
                                                   std::string_view slot, const std::vector<tasks::DestSpec>& dests,
                                                   std::string_view project_id, std::string_view card_id)
{
    ClipRoutes routes;
    const bool usable = !core::validate_nodes_at(preset.tree, "").is_error()
                        && !core::validate_component("机位名称", slot).is_error();
    for (auto kind : models::kAllMediaKinds) {
        if (!usable)
            break;
        auto route = apply_organization(core::routing::find_route(preset.tree, kind, lang, slot), organization);
        (kind == MediaKind::Video ? routes.video : kind == MediaKind::Photo ? routes.photo : routes.audio) = route;
    }
    const std::array<const std::optional<Route>*, 3> in_order = {&routes.video, &routes.photo, &routes.audio};
    const std::optional<Route>* first = nullptr;
    for (auto* route : in_order)
        if (route->has_value() && !first)
            first = route;
    if (!first)
        return AppError::other("这个预设里没有设置任何拷卡落点,请先在「预设」里给文件夹勾上拷卡目标");
    routes.fallback = **first;

    std::vector<std::filesystem::path> parents;
    for (auto* route : in_order) {
        if (!route->has_value() || !(*route)->roll_subfolder)
            continue;
        for (const auto& dest : dests) {
            auto parent = dest.path;
            std::string_view rest = (*route)->dir;
            while (!rest.empty()) {
                const auto slash = rest.find('/');
                parent /= std::string(rest.substr(0, slash));
                rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
            }
            parents.push_back(std::move(parent));
        }
    }
    if (!parents.empty()) {
        auto previous = TRY(store::previous_roll(connection, project_id, card_id, slot));
        auto reserved = TRY(store::reserved_rolls(connection, project_id, slot));
        routes.roll = core::routing::allocate_roll_with_reservations(parents, previous, reserved);
    }
    routes.fallback_dir = core::routing::display_directory(routes.fallback, routes.roll);
    if (routes.video)
        routes.video_dir = core::routing::display_directory(*routes.video, routes.roll);
    if (routes.photo)
        routes.photo_dir = core::routing::display_directory(*routes.photo, routes.roll);
    if (routes.audio)
        routes.audio_dir = core::routing::display_directory(*routes.audio, routes.roll);
    return routes;
}

std::string route_media(const ClipRoutes& routes, const std::string& dir)
{
    for (auto kind : models::kAllMediaKinds) {
        const auto& display = routes.display_dir_for(kind);
        if (routes.route_for(kind) && display
            && (dir == *display || dir.rfind(*display + "/", 0) == 0))
            return std::string(models::media_kind_text(kind));
    }
    return "other";
}

// The volume of a destination that may not exist yet (the project's folder inside the chosen backup
// folder is made at start): that of its nearest existing folder.
Result<core::device::VolumeSpace> destination_volume(const std::filesystem::path& destination)
{
    return core::device::try_volume_space(tasks::nearest_existing_folder(destination));
}

DestPreview dest_preview(const tasks::DestSpec& dest, std::uint64_t total_bytes)
{
    auto space = destination_volume(dest.path);
    DestPreview preview;
    preview.path = core::lossy_utf8(dest.path.native());
    preview.label = dest.label;
    preview.free_bytes = space.is_error() ? 0 : space->free_bytes;
    preview.enough = preview.free_bytes == 0 || preview.free_bytes >= total_bytes;
    return preview;
}

std::int64_t ledger_mtime(const std::optional<core::FileTime>& time)
{
    return time && time->seconds > 0 ? time->seconds : 0;
}

}  // namespace

core::OrderedJson copy_preview_to_json(const CopyPreview& p)
{
    core::OrderedJson out = core::OrderedJson::object();
    out["mountPoint"] = p.mount_point;
    out["cardLabel"] = p.card_label;
    out["cardHint"] = models::card_hint_text(p.card_hint);
    out["cardId"] = p.card_id;
    out["cardTotalBytes"] = p.card_total_bytes;
    out["cardFreeBytes"] = p.card_free_bytes;
    out["buckets"] = core::scanner::date_buckets_to_json(p.buckets);
    out["fileCount"] = p.file_count;
    out["totalBytes"] = p.total_bytes;
    out["clipCount"] = p.clip_count;
    out["routes"] = core::OrderedJson::array();
    for (const auto& r : p.routes)
        out["routes"].push_back({{"media", r.media},
                                 {"dir", r.dir},
                                 {"clipCount", r.clip_count},
                                 {"fileCount", r.file_count},
                                 {"totalBytes", r.total_bytes}});
    out["roll"] = p.roll;
    out["dests"] = core::OrderedJson::array();
    for (const auto& d : p.dests)
        out["dests"].push_back({{"path", d.path}, {"label", d.label}, {"freeBytes", d.free_bytes}, {"enough", d.enough}});
    out["knownFiles"] = p.known_files;
    if (p.last_copy)
        out["lastCopy"] = {{"finishedAt", p.last_copy->finished_at}, {"fileCount", p.last_copy->file_count}};
    out["warnings"] = p.warnings;
    if (p.scan_id)
        out["scanId"] = *p.scan_id;
    if (p.scan_digest)
        out["scanDigest"] = *p.scan_digest;
    return out;
}

Result<PlannedCopy> build_with_storage_preflight(store::Connection& connection, store::PresetStore& presets,
                                                 const tasks::CopyRequest& request, tasks::CachedCopyScan scan,
                                                 PlanUse use, PackedCardScan::Builder* packing,
                                                 const core::OwnLeftovers& backup_leftovers)
{
    TRY(store::ensure_project_accepts_copy(connection, request.project_id));
    auto loaded = load_owned_project_root(connection, request.project_id);
    // Taking the project folder opens its records for writing: a disk that takes no writes
    // (mounted or failed read-only, a FUSE disk refusing changes) is met there first.
    if (loaded.is_error() && loaded.error().os_error() == EROFS) {
        const auto record = TRY(store::find_project_record(connection, request.project_id));
        return tasks::read_only_destination_refusal(tasks::destination_spec(record.project.root_path), true);
    }
    auto [project, owned_root] = TRY(std::move(loaded));
    auto root = std::make_shared<core::OwnedProjectRoot>(std::move(owned_root));

    std::string naming_lang = request.lang;
    models::Preset preset;
    if (auto routing = TRY(load_project_creation_routing(connection, request.project_id))) {
        preset = std::move(routing->preset);
        if (routing->lang)
            naming_lang = *routing->lang;
    } else {
        auto stored = TRY(presets.get(project.preset_id));
        if (!stored)
            return AppError::preset_not_found();
        preset = std::move(*stored);
    }
    TRY(core::validate_preset(preset));
    TRY(core::validate_component("机位名称", request.camera_slot));

    const std::filesystem::path mount(request.mount_point);
    std::error_code ec;
    if (!std::filesystem::is_directory(mount, ec) || !core::device::mount_available_for_path(mount))
        return AppError::other(std::string(kCardUnreadable));

    std::vector<tasks::DestSpec> dests;
    dests.push_back(tasks::destination_spec(root->path()));
    if (request.backup_dir && !blank(*request.backup_dir)) {
        const std::filesystem::path backup = std::filesystem::path(*request.backup_dir) / root->path().filename();
        TRY(store::ensure_owned_path_topology(connection, request.project_id, store::OwnedPathScope::BackupTarget, backup));
        TRY(core::ensure_no_owned_ancestor(backup, "第二备份目录"));
        // The same refusals as the claim at start, read only: a preview never promises a backup
        // that the start would refuse.
        TRY(core::check_backup_target_claimable(backup, root->owner(), backup_leftovers));
        dests.push_back(tasks::destination_spec(backup));
    }
    std::vector<std::filesystem::path> dest_paths;
    for (const auto& dest : dests) {
        if (auto away = core::device::disk_not_connected(dest.path, dest.label))
            return AppError::other(std::move(*away));
        // Refused here, by its role and disk, rather than by a bare system error once the copy
        // starts: both destinations hold a folder of the project's name, so that name alone does
        // not say which disk to change. The disk is asked as the start asks it: one the kernel
        // stopped writing after an error may show no read-only flag.
        TRY(tasks::check_destination_takes_writes(dest, dest_paths.empty()));
        dest_paths.push_back(dest.path);
    }
    // The project's folder is made inside the chosen backup folder when the copy starts; a folder
    // that is missing (a typo, a renamed folder) would only fail then, with a bare system error.
    if (dests.size() > 1)
        TRY(core::check_chosen_folder(*request.backup_dir));
    // A disk that refuses writes while mounted read-write (a FUSE disk answering EROFS) is found
    // only by the publish check: named as the read-only one above is.
    auto storage = TRY(core::device::prepare_copy_storage_guard(mount, dest_paths, tasks::read_only_refusal_of(dests)));

    const std::string card_label = core::device::card_label(mount);
    const auto card_space = core::device::volume_space(mount);
    const auto& volume_identity = storage.source().volume_identity;
    const std::string card_id = TRY(tasks::card_id_told_apart(
        connection,
        TRY(store::catalogue_card_id(connection, volume_identity, card_label, core::device::mount_folder_label(mount),
                                     card_space.total_bytes)),
        mount, scan.snapshot.scan->clips, volume_identity, card_label, card_space.total_bytes));
    const auto scope = TRY(tasks::parse_media_scope(request.media_scope));
    auto classifier = TRY(request.media_extensions.compile());
    const tasks::CopyScanKey expected{request.mount_point,
                                      core::card_fingerprint(volume_identity, card_label, card_space.total_bytes),
                                      request.media_extensions, request.shoot_day_boundary_minutes};
    if (!(expected == scan.key))
        return AppError::other("扫描期间存储卡身份或扫描规则发生了变化，请重新扫描确认");
    TRY(storage.revalidate(mount, dest_paths));

    const auto& clips = scan.snapshot.scan->clips;
    auto selected = tasks::select_clips(clips, request, scope, classifier);
    const auto routes = TRY(resolve_ingest_routes_for_build(connection, preset, project.ingest_organization, naming_lang,
                                                            request.camera_slot, dests, request.project_id, card_id));

    CopyPreview preview;
    for (auto kind : models::kAllMediaKinds) {
        const bool present = std::any_of(selected.begin(), selected.end(), [&](auto* c) { return c->kind == kind; });
        if (present && !routes.route_for(kind))
            preview.warnings.push_back(fmt::format("这个预设没有{0}落点,卡上的{0}会拷进「{1}」", kind_word(kind),
                                                   routes.fallback_dir));
    }

    // A clip's files in scope, chosen where they are read into a list of that clip's alone: a list
    // of every clip's files would be held beside the scan, megabytes for a big card.
    std::vector<const core::scanner::ScannedFile*> clip_files;
    auto files_of = [&](const core::scanner::Clip& clip) -> std::span<const core::scanner::ScannedFile* const> {
        clip_files.clear();
        tasks::append_files_selected_in_scope(clip, scope, classifier, clip_files);
        return clip_files;
    };
    const bool keep_list = use == PlanUse::Job || tasks::is_flattening_scope(scope);

    // Each clip's route folder, made once per route: a card of photos has a clip per file.
    std::deque<std::pair<const Route*, std::string>> route_dirs;   // a deque: what was answered stays in place
    auto route_dir_of = [&](const Route& route) -> const std::string& {
        for (const auto& [known, dir] : route_dirs)
            if (known == &route)
                return dir;
        return route_dirs.emplace_back(&route, tasks::destination_route_directory(route, routes.roll, scope, card_id))
            .second;
    };
    auto route_of = [&](const core::scanner::Clip& clip) -> const Route& {
        return clip.kind && routes.route_for(*clip.kind) ? *routes.route_for(*clip.kind) : routes.fallback;
    };
    // The list's text is sized before it is filled, so a big card's paths are never copied to a
    // larger store while the scan is held too: each destination is the route folder and the card
    // path (a flattening scope stores the card path beside it).
    std::size_t file_total = 0;
    std::size_t text_bytes = 0;
    for (std::size_t c = 0; keep_list && c < selected.size(); ++c) {
        const std::size_t dir_bytes = route_dir_of(route_of(*selected[c])).size() + 1;
        const auto files = files_of(*selected[c]);
        file_total += files.size();
        for (const auto* file : files)
            text_bytes += dir_bytes + file->relative_path.size() * (tasks::is_flattening_scope(scope) ? 2 : 1);
    }

    // The card's summary reads every clip: taken before a scan held by this planning alone gives
    // its clips' files back as the list takes them.
    const auto summary = core::scanner::summarize(request.mount_point, scan.snapshot.hint, clips);
    const bool release_as_listed = packing || scan.snapshot.scan.use_count() == 1;
    std::size_t released_files = 0;

    // The ledger knows a file by its card path, size and whole seconds; the keys view the list's
    // paths and are asked for a bounded number at a time. A preview that keeps no list asks about
    // each part of it before the part is dropped.
    constexpr std::size_t kKeysPerLookUp = 4096;
    tasks::CopyJob job;
    std::optional<std::size_t> known = 0;
    std::size_t counted = 0;         // of the list as it is held now
    std::size_t dropped_files = 0;   // counted, then dropped by a preview
    std::vector<store::FileKeyView> keys;
    keys.reserve(std::min(file_total, kKeysPerLookUp));   // a preview's grows to a part's
    auto count_listed = [&] {
        while (counted < job.files.size()) {
            keys.clear();
            for (const auto end = std::min(job.files.size(), counted + kKeysPerLookUp); counted < end; ++counted) {
                const auto file = job.files[counted];
                preview.total_bytes += file.size;
                keys.push_back({file.source, file.size, ledger_mtime(file.modified)});
            }
            if (!known)
                continue;
            if (auto found = store::known_files(connection, card_id, keys); !found.is_error())
                *known += found->size();
            else
                known.reset();
        }
    };
    if (keep_list)
        job.files.reserve(file_total, text_bytes);
    std::vector<bool> flattened;
    flattened.reserve(file_total);
    for (std::size_t c = 0; c < selected.size(); ++c) {
        const auto* clip = selected[c];
        if (!clip->kind)
            ++job.other_clips;
        else if (*clip->kind == MediaKind::Video)
            ++job.video_clips;
        else if (*clip->kind == MediaKind::Photo)
            ++job.photo_clips;
        else
            ++job.audio_clips;
        const auto files = files_of(*clip);
        const Route& route = route_of(*clip);
        const std::string& dir = route_dir_of(route);
        std::uint64_t bytes = 0;
        for (const auto* file : files)
            bytes += file->size;
        auto entry = std::find_if(preview.routes.begin(), preview.routes.end(), [&](auto& r) { return r.dir == dir; });
        if (entry == preview.routes.end())
            preview.routes.push_back({route_media(routes, dir), dir, 1, files.size(), bytes});
        else {
            entry->clip_count += 1;
            entry->file_count += files.size();
            entry->total_bytes += bytes;
        }
        for (const auto* file : files) {
            std::optional<core::FileTime> modified;
            if (file->modified)
                modified = core::FileTime{file->modified->seconds, file->modified->nanoseconds};
            job.files.add(file->relative_path, TRY(tasks::destination_relative_path(dir, file->relative_path, scope)),
                          modified, file->size);
            flattened.push_back(!route.roll_subfolder || routes.roll.empty());
        }
        if (!keep_list && job.files.size() >= kKeysPerLookUp) {
            count_listed();
            dropped_files += job.files.size();
            job.files.clear();   // its blocks are kept for the next part
            counted = 0;
        }
        if (release_as_listed) {
            // The scan's blocks were made in clip order: given back in that order, whole pages
            // come free while the list grows, and the two are never held whole together.
            const auto index = static_cast<std::size_t>(clip - clips.data());
            if (packing)
                packing->pack_until(*scan.snapshot.scan, index + 1);
            released_files += clip->files.size();
            // Assigned a new vector: `= {}` would only clear it and keep its block.
            scan.snapshot.scan->clips[index].files = std::vector<core::scanner::ScannedFile>();
            if (released_files >= kFilesPerRelease) {
                platform::release_free_heap();
                released_files = 0;
            }
        }
    }
    TRY(tasks::disambiguate_flattened_destinations(job.files, scope, flattened, card_id));

    preview.clip_count = selected.size();
    // The scan is not read past this point: a big card's scan and the job's list are held
    // together only while the list is made.
    selected = decltype(selected)();
    clip_files = decltype(clip_files)();
    flattened = decltype(flattened)();
    scan.snapshot.scan.reset();

    count_listed();
    const std::size_t listed_files = dropped_files + job.files.size();
    keys = decltype(keys)();
    if (use == PlanUse::Preview)
        job.files = core::pipeline::PlannedFiles();
    if (known)
        preview.known_files = *known;
    if (auto last = store::last_success(connection, card_id); !last.is_error())
        preview.last_copy = *last;

    preview.mount_point = request.mount_point;
    preview.card_label = card_label;
    preview.card_hint = scan.snapshot.hint;
    preview.card_id = card_id;
    preview.card_total_bytes = card_space.total_bytes;
    preview.card_free_bytes = card_space.free_bytes;
    preview.buckets = summary.buckets;
    preview.file_count = listed_files;
    preview.roll = routes.roll;
    for (const auto& dest : dests)
        preview.dests.push_back(dest_preview(dest, preview.total_bytes));
    preview.scan_id = scan.snapshot.scan_id;
    preview.scan_digest = scan.snapshot.digest;

    job.id = core::Uuid::random_v4().hyphenated();
    job.project_id = request.project_id;
    job.project_name = project.name;
    job.card_id = card_id;
    job.card_label = card_label;
    job.mount_point = request.mount_point;
    job.camera_slot = request.camera_slot;
    job.roll_name = routes.roll;
    job.destinations = std::move(dests);
    job.lang = request.lang;
    for (const auto& r : preview.routes)
        job.route_dirs.push_back(r.dir);
    job.storage = std::move(storage);
    job.reports_dir = core::routing::find_reports_dir(preset.tree, naming_lang);
    job.project_root = std::move(root);
    job.auto_eject = request.auto_eject;
    job.notify_done = request.notify_done;
    job.notify_success = request.notify_success;
    job.notify_failure = request.notify_failure;
    job.verify_mode = core::verify::parse_verify_mode(request.verify);
    return PlannedCopy{std::move(job), std::move(preview)};
}

}  // namespace kelvarin::tasks
