/*
 * Condenses a scan's clips into one bucket per shoot day plus totals, and writes both as JSON.
 * summarize takes the camera hint as an argument, so camera_hint, which hands the clips' paths to
 * the device vote, has to run before it. Both borrow the clips through a span and leave them
 * unchanged. The bucket writer stands on its own, so a list of buckets can be written without a
 * whole scan result.
 */
#include "core/media/card_summary.hpp"

#include "core/device/camera.hpp"

#include <fmt/format.h>
#include <map>

namespace kelvarin::core::scanner {

namespace {

using models::MediaKind;

// Counts the clip, not its files: a video with two sidecars adds 1 to video_count but 3 to
// file_count.
void count_kind(DateBucket& bucket, const std::optional<MediaKind>& kind)
{
    if (!kind) {
        ++bucket.other_count;
        return;
    }
    switch (*kind) {
    case MediaKind::Video: ++bucket.video_count; break;
    case MediaKind::Photo: ++bucket.photo_count; break;
    case MediaKind::Audio: ++bucket.audio_count; break;
    }
}

}  // namespace

CardScanResult summarize(const std::string& root, models::CardHint hint, std::span<const Clip> clips)
{
    CardScanResult result;
    result.mount_point = root;
    result.card_hint = hint;
    result.clip_count = clips.size();

    // An absent date sorts before every day, so the undated bucket is the map's first entry.
    std::map<std::optional<std::chrono::year_month_day>, DateBucket> by_day;
    for (const auto& clip : clips) {
        // The first clip of a day creates a zeroed bucket here; later clips of that day find the
        // same one.
        auto& bucket = by_day[clip.shoot_date];
        bucket.date = clip.shoot_date;
        std::uint64_t bytes = 0;
        for (const auto& file : clip.files)
            bytes += file.size;
        ++bucket.clip_count;
        bucket.file_count += clip.files.size();
        bucket.total_bytes += bytes;
        count_kind(bucket, clip.kind);
        result.total_files += clip.files.size();
        result.total_bytes += bytes;
    }

    // Copied out before the erase destroys the map's entry, so that the loop below meets dated
    // buckets only.
    std::optional<DateBucket> undated;
    if (auto first = by_day.find(std::nullopt); first != by_day.end()) {
        undated = first->second;
        by_day.erase(first);
    }
    // The map runs oldest to newest, so it is walked backwards: undated, 8 March and 9 March come
    // out as 9 March, 8 March, undated.
    for (auto it = by_day.rbegin(); it != by_day.rend(); ++it)
        result.buckets.push_back(it->second);
    if (undated)
        result.buckets.push_back(*undated);
    return result;
}

models::CardHint camera_hint(const std::filesystem::path& root, std::span<const Clip> clips)
{
    // The scan's paths are handed over where they lie: a list of them would be held beside the
    // whole scan, megabytes for a big card.
    return device::camera::media_files_hint(root, [clips](const device::camera::PathVisitor& visit) {
        for (const auto& clip : clips)
            for (const auto& file : clip.files)
                visit(file.relative_path);
    });
}

std::string shoot_date_text(const std::chrono::year_month_day& date)
{
    // Zero padding gives every four-digit year the same width, so these texts sort in date order.
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
}

core::OrderedJson date_buckets_to_json(const std::vector<DateBucket>& buckets)
{
    auto list = core::OrderedJson::array();
    for (const auto& bucket : buckets) {
        core::OrderedJson object = core::OrderedJson::object();
        // The undated bucket keeps its "date" key with a null value.
        object["date"] = bucket.date ? core::OrderedJson(shoot_date_text(*bucket.date)) : core::OrderedJson(nullptr);
        object["clipCount"] = bucket.clip_count;
        object["fileCount"] = bucket.file_count;
        object["totalBytes"] = bucket.total_bytes;
        object["videoCount"] = bucket.video_count;
        object["photoCount"] = bucket.photo_count;
        object["audioCount"] = bucket.audio_count;
        object["otherCount"] = bucket.other_count;
        list.push_back(std::move(object));
    }
    return list;
}

core::OrderedJson card_scan_result_to_json(const CardScanResult& result)
{
    core::OrderedJson object = core::OrderedJson::object();
    object["mountPoint"] = result.mount_point;
    object["cardHint"] = models::card_hint_text(result.card_hint);
    object["totalFiles"] = result.total_files;
    object["totalBytes"] = result.total_bytes;
    object["clipCount"] = result.clip_count;
    object["buckets"] = date_buckets_to_json(result.buckets);
    return object;
}

}  // namespace kelvarin::core::scanner
