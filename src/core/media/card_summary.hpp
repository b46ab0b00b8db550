#pragma once
// What the user sees of a scanned card: per-shoot-day buckets of clips, files, bytes and media
// kinds, the card's totals, and one camera-maker hint for the whole card. Card-copy planning
// shows the same buckets in its preview, through the same writer.

#include "core/encoding/json.hpp"
#include "core/media/scanner.hpp"
#include "models/card_hint.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvarin::core::scanner {

struct DateBucket {
    std::optional<std::chrono::year_month_day> date;   // none: the undated clips
    std::uint64_t clip_count = 0;
    std::uint64_t file_count = 0;       // sidecars and other files of those clips included
    std::uint64_t total_bytes = 0;
    std::uint64_t video_count = 0;
    std::uint64_t photo_count = 0;
    std::uint64_t audio_count = 0;
    std::uint64_t other_count = 0;      // clips without a kind

    bool operator==(const DateBucket&) const = default;
};

struct CardScanResult {
    std::string mount_point;            // exactly as the caller passed it
    models::CardHint card_hint = models::CardHint::Unknown;
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t clip_count = 0;
    std::vector<DateBucket> buckets;    // newest day first, the undated bucket last
};

CardScanResult summarize(const std::string& root, models::CardHint hint, std::span<const Clip> clips);

// The card-maker vote over every file of every clip, in clip and file order. Unreadable files
// are only missing evidence; the answer is unknown when nothing decides.
models::CardHint camera_hint(const std::filesystem::path& root, std::span<const Clip> clips);

// "2024-03-09".
std::string shoot_date_text(const std::chrono::year_month_day& date);

core::OrderedJson date_buckets_to_json(const std::vector<DateBucket>& buckets);
core::OrderedJson card_scan_result_to_json(const CardScanResult& result);

}  // namespace kelvarin::core::scanner
