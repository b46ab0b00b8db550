#pragma once
// One walk over a mounted card, turned into clips: every regular file belongs to exactly one
// clip; a clip's primary file decides its media kind and its shoot day, and sidecars (XML,
// XMP, subtitles, proxies, thumbnails) travel with the clip of their media file. Everything a
// card copy plans, routes, names and counts starts from this result.
//
// The scan only reads. It never follows a link below the card root: every directory is opened
// beneath its parent's descriptor without following links, so a link planted on the card can
// neither pull outside files into a copy nor loop the walk.

#include "core/media/classify.hpp"
#include "models/media_kind.hpp"
#include "result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::core::scanner {

// Minutes after local midnight before which a recording still belongs to the previous day.
inline constexpr std::uint16_t kDefaultShootDayBoundary = 240;

struct FileTime {
    std::int64_t seconds = 0;       // since the Unix epoch
    std::uint32_t nanoseconds = 0;
    auto operator<=>(const FileTime&) const = default;
};

struct ScannedFile {
    std::string relative_path;          // below the card root, "/"-joined, invalid UTF-8 replaced
    std::optional<FileTime> modified;   // of the file itself, never of a link's target
    std::uint64_t size = 0;
    bool operator==(const ScannedFile&) const = default;
};

struct Clip {
    std::vector<ScannedFile> files;     // in the order the walk met them; never empty
    std::size_t primary = 0;            // index into files
    std::optional<std::chrono::year_month_day> shoot_date;
    std::optional<models::MediaKind> kind;

    const ScannedFile& primary_file() const { return files[primary]; }
    bool operator==(const Clip&) const = default;
};

// The clips of one card in group order: the RED folders first, then by folder and stem.
struct CardScan {
    std::vector<Clip> clips;
    bool operator==(const CardScan&) const = default;
};

// Walks `root` and groups its files into clips. The boundary must be below 1440 minutes.
Result<CardScan> scan_card_root_with_classifier(const std::filesystem::path& root, std::uint16_t boundary_minutes,
                                                const MediaClassifier& classifier);

// (stem, lower-case extension) of a file name; a name without a dot, or whose only dot leads
// it (.profile), is all stem.
std::pair<std::string, std::string> split_name(std::string_view name);

// The shoot day of a file modified at `modified`, judged at `now` in the local time zone:
// none for a time more than a day in the future or before 2010; a recording made before the
// boundary minute belongs to the day before.
std::optional<std::chrono::year_month_day> shoot_date(std::optional<FileTime> modified, FileTime now,
                                                      std::uint16_t boundary_minutes);

}  // namespace kelvarin::core::scanner
