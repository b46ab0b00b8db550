#include "store/report/report_list.hpp"

#include "core/encoding/time_text.hpp"
#include "store/report/card_copy_reports.hpp"
#include "store/report/derived_reports.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kelvarin::store::report {

namespace {

using core::report::ReportFilter;
using core::report::TaskReport;

bool text_matches(const std::optional<std::string>& wanted, std::string_view value)
{
    return !wanted || *wanted == value;
}

}  // namespace

Result<std::int64_t> parse_time(std::string_view text)
{
    auto time = core::parse_rfc3339(text);
    if (time.is_error())
        return AppError::other("报告日期必须使用 RFC3339 格式");
    return std::chrono::floor<std::chrono::seconds>(time->time_since_epoch()).count();
}

std::optional<std::int64_t> report_time(const TaskReport& report)
{
    const auto& chosen = report.created_at ? report.created_at : report.started_at;
    if (!chosen)
        return std::nullopt;
    auto time = parse_time(*chosen);
    return time.is_error() ? std::nullopt : std::optional<std::int64_t>(*time);
}

namespace {

// What a listing gathered: the card copies' outlines (when it may use them) and whole reports.
struct Gathered {
    std::vector<SessionOutline> sessions;
    std::vector<TaskReport> reports;
    std::uint64_t timed_not_read = 0;   // timed card copies past the newest asked for
};

// How the card copies are gathered: whole, outlined, or outlined with only the newest `newest` of
// the timed ones (enough for a page ending there) and how many timed ones there are.
struct CardCopies {
    bool outlined = false;
    std::optional<std::uint64_t> newest;
};

// Every report, or with the card copies outlined where that orders and filters them exactly.
Result<Gathered> gathered(Connection& connection, const CardCopies& card_copies_wanted)
{
    Gathered gathered;
    if (card_copies_wanted.newest) {
        gathered.sessions = TRY(newest_timed_outlines(connection, *card_copies_wanted.newest));
        gathered.timed_not_read = TRY(timed_outline_count(connection)) - gathered.sessions.size();
        for (auto& outline : TRY(untimed_outlines(connection)))
            gathered.sessions.push_back(std::move(outline));
    } else if (card_copies_wanted.outlined) {
        gathered.sessions = TRY(card_copy_outlines(connection));
    } else {
        gathered.reports = TRY(card_copies(connection));
    }
    for (auto gather : {retired_card_copies, transfers, local_archives, network_archives})
        for (auto& report : TRY(gather(connection)))
            gathered.reports.push_back(std::move(report));
    return gathered;
}

// A gathered report's place in the list: what the list filters and orders it by, read once, and
// where the report is. Places refer into their `Gathered`, which must outlive them.
struct Place {
    std::optional<std::int64_t> time;
    std::string_view key;
    std::size_t order;                        // in the gathering order
    const SessionOutline* outline = nullptr;  // else `report`
    TaskReport* report = nullptr;
};

// Newest first; reports without a time last; ties by key bytes, then in their gathering order, so
// that the order is total and any part of it is the same slice of the whole.
bool listed_before(const Place& a, const Place& b)
{
    if (a.time && !b.time)
        return true;
    if (!a.time && b.time)
        return false;
    if (a.time && b.time && *a.time != *b.time)
        return *a.time > *b.time;
    if (a.key != b.key)
        return a.key < b.key;
    return a.order < b.order;
}

// The places of the reports that match `filter` and, when given, the page's task types; unordered.
Result<std::vector<Place>> places_of(Gathered& gathered, const ReportFilter& filter,
                                     const std::optional<std::vector<std::string>>& task_types = std::nullopt)
{
    // The bounds are read only now, so a bad bound fails even an empty catalogue the same way.
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> until;
    if (filter.from)
        from = TRY(parse_time(*filter.from));
    if (filter.until)
        until = TRY(parse_time(*filter.until));

    std::vector<Place> places;
    places.reserve(gathered.sessions.size() + gathered.reports.size());
    auto keep = [&](std::string_view task_type, std::optional<std::string_view> project_id, std::string_view state,
                    const Place& place) {
        const auto& time = place.time;
        if (filter.project_id && project_id != filter.project_id)
            return;
        if (!text_matches(filter.task_type, task_type) || !text_matches(filter.state, state))
            return;
        if ((from || until) && (!time || (from && *time < *from) || (until && *time > *until)))
            return;
        if (task_types && std::find(task_types->begin(), task_types->end(), task_type) == task_types->end())
            return;
        places.push_back(place);
    };
    auto keep_report = [&](TaskReport& report, std::size_t order) {
        const auto& project_id = report.project_id;
        keep(report.task_type, project_id ? std::optional<std::string_view>(*project_id) : std::nullopt, report.state,
             Place{.time = report_time(report), .key = report.key, .order = order, .report = &report});
    };
    std::size_t order = 0;
    for (auto& session : gathered.sessions) {
        if (session.whole) {
            keep_report(*session.whole, order++);
            continue;
        }
        // An outline is used only where no state filter asks for the report's own state.
        keep("cardCopy", session.project_id, {},
             Place{.time = session.time, .key = session.key, .order = order++, .outline = &session});
    }
    for (auto& report : gathered.reports)
        keep_report(report, order++);
    return places;
}

}  // namespace

Result<std::vector<TaskReport>> list(Connection& connection, const ReportFilter& filter)
{
    auto all = TRY(gathered(connection, CardCopies{}));
    auto places = TRY(places_of(all, filter));
    std::sort(places.begin(), places.end(), listed_before);
    std::vector<TaskReport> reports;
    reports.reserve(places.size());
    for (const auto& place : places)
        reports.push_back(std::move(*place.report));
    return reports;
}

Result<ReportListPage> list_page(Connection& connection, const ReportFilter& filter,
                                 const core::report::ReportPage& page)
{
    // The outlines and the reports that fill them in must come from one state of the catalogue.
    std::optional<Transaction> reading;
    if (!connection.in_transaction())
        reading.emplace(TRY(connection.begin()));
    // Only the whole record tells an unreadable card copy's state, so a state filter reads them all.
    // Without a filter on the card copies' own columns, a page needs of the timed ones only those
    // up to its end: any later one has as many before it among them alone. The others it holds all.
    // A page whose types leave card copies out needs none of them.
    CardCopies card_copies_wanted{.outlined = !filter.state, .newest = std::nullopt};
    const bool paged = !filter.state && !filter.project_id && !filter.from && !filter.until;
    const bool takes_card_copies =
        text_matches(filter.task_type, "cardCopy") &&
        (!page.task_types ||
         std::find(page.task_types->begin(), page.task_types->end(), "cardCopy") != page.task_types->end());
    constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
    const auto page_end = page.offset > kMost - page.limit ? kMost : page.offset + page.limit;
    if (paged)
        card_copies_wanted.newest = takes_card_copies ? page_end : 0;
    auto all = TRY(gathered(connection, card_copies_wanted));
    auto places = TRY(places_of(all, filter, page.task_types));
    ReportListPage answer;
    answer.total = places.size() + (paged && takes_card_copies ? all.timed_not_read : 0);
    const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(page.offset, places.size()));
    const auto last = static_cast<std::size_t>(std::min<std::uint64_t>(page_end, places.size()));
    // Only the places up to the page's end need their order: the rest is never shown.
    std::partial_sort(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(last), places.end(),
                      listed_before);
    std::optional<CardCopyLookup> lookup;
    for (auto i = first; i < last; ++i) {
        const auto& place = places[i];
        if (place.report) {
            answer.reports.push_back(std::move(*place.report));
            continue;
        }
        if (!lookup)
            lookup.emplace(TRY(CardCopyLookup::prepare(connection)));
        const auto session_id = std::string(place.outline->session_id());
        auto whole = TRY(lookup->find(session_id));
        // The row was there a moment ago in the same read transaction.
        if (!whole)
            return AppError::other("拷卡记录在读取时消失：" + session_id);
        answer.reports.push_back(std::move(*whole));
    }
    return answer;
}

}  // namespace kelvarin::store::report
