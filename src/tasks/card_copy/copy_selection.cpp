/*
 * Decides which clips and files of a scanned card a copy takes, from the request's dates and a
 * media scope. select_clips narrows by shoot day, then by clip kind, and keeps a clip only when at
 * least one of its files passes file_selected_in_scope. append_files_selected_in_scope runs that
 * same file test on one clip, so both must be given the same scope and classifier to agree. The
 * results point into the caller's clips, which must stay alive and unmoved while they are used.
 */
#include "tasks/card_copy/copy_selection.hpp"

#include "core/encoding/ascii_text.hpp"

#include <algorithm>
#include <charconv>

namespace kelvarin::tasks {

namespace {

// Takes one to four digits and nothing else: a sign, a space or trailing text as in "12a" gives
// none. Leading zeros are optional, so "3" and "03" are equal.
std::optional<unsigned> read_number(std::string_view text)
{
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool kind_in_scope(const std::optional<models::MediaKind>& kind, MediaScope scope)
{
    switch (scope) {
    case MediaScope::All: return true;
    case MediaScope::LegacyMedia: return kind.has_value();
    case MediaScope::Media: return kind == models::MediaKind::Video;
    case MediaScope::Photo: return kind == models::MediaKind::Photo;
    case MediaScope::PhotoVideo: return kind == models::MediaKind::Video || kind == models::MediaKind::Photo;
    }
    return false;
}

}  // namespace

std::optional<std::chrono::year_month_day> parse_request_date(std::string_view text)
{
    const auto first = text.find('-');
    // Without a first dash npos is passed on, so the one check below covers both dashes. For
    // "2024-03-05" the dashes are at 4 and 7; a third dash would fall into the day text and be
    // refused there.
    const auto second = first == std::string_view::npos ? first : text.find('-', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    auto year = read_number(text.substr(0, first));
    auto month = read_number(text.substr(first + 1, second - first - 1));
    auto day = read_number(text.substr(second + 1));
    if (!year || !month || !day)
        return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                     std::chrono::day(*day)};
    // Three readable numbers can still name no real day, such as 2023-02-29.
    if (!date.ok())
        return std::nullopt;
    return date;
}

bool file_selected_in_scope(const std::optional<models::MediaKind>& kind, std::string_view relative_path,
                            MediaScope scope, const core::MediaClassifier& classifier)
{
    if (!is_flattening_scope(scope))
        return true;
    const auto slash = relative_path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // Only the last path component is searched, so a dot in a folder name does not count, and a
    // name such as ".mov" has no extension.
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const auto file_kind = classifier.classify(core::ascii_lower(name.substr(dot + 1)));
    // The file must match its own clip's kind: under PhotoVideo, a photo file grouped into a video
    // clip is left out.
    if (!file_kind || !kind || *file_kind != *kind)
        return false;
    return kind_in_scope(kind, scope);
}

void append_files_selected_in_scope(const core::scanner::Clip& clip, MediaScope scope,
                                    const core::MediaClassifier& classifier,
                                    std::vector<const core::scanner::ScannedFile*>& files)
{
    // Adds behind whatever the list already holds, in the clip's file order, so one list can
    // gather several clips.
    for (const auto& file : clip.files)
        if (file_selected_in_scope(clip.kind, file.relative_path, scope, classifier))
            files.push_back(&file);
}

std::vector<const core::scanner::Clip*> select_clips(std::span<const core::scanner::Clip> clips,
                                                     const CopyRequest& request, MediaScope scope,
                                                     const core::MediaClassifier& classifier)
{
    std::vector<std::chrono::year_month_day> dates;
    for (const auto& text : request.dates)
        if (auto date = parse_request_date(text))
            dates.push_back(*date);
    // Counted before parsing: a list of unreadable dates still switches filtering on.
    const bool filtering = request.filter_dates.value_or(!request.dates.empty());

    std::vector<const core::scanner::Clip*> selected;
    selected.reserve(clips.size());   // a card of photos has a clip per file: never grown by copying
    for (const auto& clip : clips) {
        // With filtering on and no readable date, only undated clips can pass, and only if
        // include_undated is set. With filtering off, include_undated has no effect.
        const bool date_ok = !filtering
                             || (clip.shoot_date && std::find(dates.begin(), dates.end(), *clip.shoot_date) != dates.end())
                             || (!clip.shoot_date && request.include_undated);
        if (!date_ok || !kind_in_scope(clip.kind, scope))
            continue;
        // Drops a clip that would contribute nothing, including one without files under a scope
        // that takes every file.
        const bool any_file = std::any_of(clip.files.begin(), clip.files.end(), [&](const auto& file) {
            return file_selected_in_scope(clip.kind, file.relative_path, scope, classifier);
        });
        if (any_file)
            selected.push_back(&clip);
    }
    return selected;
}

}  // namespace kelvarin::tasks
