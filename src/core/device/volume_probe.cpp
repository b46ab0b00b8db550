/*
 * Decides whether a mount is offered as a card and gathers what can be told of it. The probe
 * questions the disk facts first and stops at the first refusal or error, so only a removable
 * volume whose disks pass the physical checks has its size read and its folders walked. The walk
 * collects camera evidence in one pass, and the probe then turns it into a card hint. `complete`
 * ties the two together: a walk cut short keeps what it found, but its maker hint is given up as
 * Unknown.
 */
#include "core/device/volume_probe.hpp"

#include "core/encoding/ascii_text.hpp"
#include "core/media/classify.hpp"
#include "core/device/camera.hpp"
#include "core/device/physical_storage.hpp"
#include "core/device/volume_queries.hpp"
#include "core/encoding/utf8_text.hpp"
#include "platform/io_error_kind.hpp"

#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace kelvarin::core::device {

namespace fs = std::filesystem;

namespace {

// Only these top-level folders are entered, so a large non-camera volume costs little.
bool is_camera_root_folder(const std::string& upper_name)
{
    // Compared as whole names in upper case; the caller converts first, so a folder written "dcim"
    // matches too.
    constexpr std::string_view kFolders[] = {"DCIM", "XFVC", "AVCHD", "CRM", "M4ROOT", "XDROOT", "PRIVATE", "CONTENTS"};
    return std::find(std::begin(kFolders), std::end(kFolders), upper_name) != std::end(kFolders) ||
           upper_name.ends_with(".RDM") || upper_name.ends_with(".RDC");
}

// A target starting with "/" is a mount path and is looked up as a volume; anything else, such as
// "sdb", is taken as a whole disk's identifier.
Result<platform::DiskInfo> disk_record(const std::string& target, const platform::DiskFacts& facts)
{
    if (target.starts_with("/"))
        return facts.volume_info(target);
    return facts.whole_disk_info(target);
}

}  // namespace

CardEvidence walk_card_evidence(const fs::path& mount)
{
    CardEvidence evidence;
    int budget = kProbeEntryBudget;
    std::vector<std::pair<std::string, int>> stack{{"", 0}};   // relative directory, level
    while (!stack.empty()) {
        auto [relative, level] = stack.back();
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(relative.empty() ? mount : mount / relative, ec);
        if (ec) {
            evidence.complete = false;
            continue;
        }
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            // Tested before the entry is counted: a volume of exactly 8192 entries still ends
            // complete, and the 8193rd stops the walk. Skipped entries use up the budget as well.
            if (budget == 0) {
                evidence.complete = false;
                return evidence;
            }
            --budget;
            if (ec) {
                evidence.complete = false;
                break;
            }
            std::error_code type_error;
            // Reads the type of a link itself, so a link matches neither branch below and cannot
            // lead the walk off the volume or into a loop.
            auto status = it->symlink_status(type_error);
            if (type_error) {
                evidence.complete = false;
                continue;
            }
            auto name = to_text_lossy(it->path().filename().native());
            auto entry_path = relative.empty() ? name : relative + "/" + name;
            std::replace(entry_path.begin(), entry_path.end(), '\\', '/');
            auto upper_path = ascii_upper(entry_path);

            if (status.type() == fs::file_type::directory) {
                if (is_junk_dir(name) || name.starts_with("."))
                    continue;
                // The name filter holds for folders at the top only; below an accepted one, any
                // folder that is not junk or hidden is entered.
                if (level == 0 && !is_camera_root_folder(ascii_upper(name)))
                    continue;
                auto hint = camera::path_hint(upper_path);
                if (upper_path == "DCIM" || upper_path == "AVCHD" || upper_path == "PRIVATE/AVCHD" || hint)
                    evidence.camera = true;
                if (hint) {
                    // The conflict stays set once two hints differ, even if a later folder repeats
                    // the first, because `folder_hint` keeps just the latest.
                    if (evidence.folder_hint && *evidence.folder_hint != *hint)
                        evidence.folder_conflict = true;
                    evidence.folder_hint = hint;
                }
                // The mount is level 0 and DCIM is listed at level 1, so a folder met while
                // listing level 8 still counts by its name but is not entered.
                if (level < kProbeDeepestLevel)
                    stack.emplace_back(entry_path, level + 1);
                else
                    evidence.complete = false;
            } else if (status.type() == fs::file_type::regular) {
                // Files lying directly at the top of the volume are considered too, not just those
                // inside camera folders.
                if (is_junk_file(name) || !camera::media_file(entry_path))
                    continue;
                evidence.media_files.push_back(entry_path);
                // A media file whose extension yields no hint is kept for the maker check but does
                // not by itself mark a camera card.
                if (camera::extension_hint(camera::extension(entry_path)))
                    evidence.camera = true;
            }
        }
    }
    return evidence;
}

ProbeOutcome probe_volume_for_watcher(const fs::path& mount, const platform::DiskFacts& facts)
{
    const auto target = mount.string();
    auto record = TRY(disk_record(target, facts));
    // Being ejectable is not enough for an internal device; it must also be flagged as removable
    // or external.
    bool removable = record.removable_media_or_external_device || (record.ejectable && !record.internal);
    if (!removable)
        return std::optional<models::VolumeInfo>{};
    TRY(validate_physical_storage_info(record));
    if (!record.volume_uuid && !record.disk_uuid && !record.media_uuid)
        return platform::io_error(platform::IoKind::Other, "系统未返回稳定卷 UUID");

    // A set, so two stores on one disk lead to a single check of that disk.
    std::set<std::string> whole_disks;
    for (const auto& store : record.physical_stores)
        whole_disks.insert(facts.whole_disk_id(store));
    // The parent disk, then the volume's own device, stand in only when no physical stores were
    // listed.
    if (whole_disks.empty()) {
        if (record.parent_whole_disk)
            whole_disks.insert(facts.whole_disk_id(*record.parent_whole_disk));
        else if (record.device_identifier)
            whole_disks.insert(facts.whole_disk_id(*record.device_identifier));
    }
    whole_disks.erase("");
    if (whole_disks.empty())
        return platform::io_error(platform::IoKind::Other, "系统未返回物理磁盘标识");
    // The volume's record has passed already; one failing disk beneath it still refuses the whole
    // volume.
    for (const auto& disk : whole_disks)
        TRY(validate_physical_storage_info(TRY(disk_record(disk, facts))));

    models::VolumeInfo volume;
    volume.mount_point = to_text_lossy(mount.native());
    // The name the copy, its report and its MHL give the card.
    volume.label = card_label(mount, facts);
    // A failed size query gives 0 and 0 here and does not drop the card.
    auto space = volume_space(mount);
    volume.total_bytes = space.total_bytes;
    volume.free_bytes = space.free_bytes;

    struct stat info{};
    if (::lstat(mount.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::optional<models::VolumeInfo>(volume);

    auto evidence = walk_card_evidence(mount);
    volume.is_camera_card = evidence.camera;
    // Unread entries might name another maker, so a partial walk gives no hint, while
    // `is_camera_card` stands on what was seen. After a full walk, media files decide, and folder
    // names count only when there are none.
    if (!evidence.complete)
        volume.card_hint = models::CardHint::Unknown;
    else if (evidence.media_files.empty())
        volume.card_hint = evidence.folder_hint && !evidence.folder_conflict ? *evidence.folder_hint : models::CardHint::Unknown;
    else
        volume.card_hint = camera::media_files_hint(mount, evidence.media_files);
    return std::optional<models::VolumeInfo>(volume);
}

}  // namespace kelvarin::core::device
