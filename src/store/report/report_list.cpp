#include "store/report/report_list.hpp"

#include "core/encoding/time_text.hpp"
#include "store/report/card_copy_reports.hpp"
#include "store/report/derived_reports.hpp"
#include "store/report/report_outline_reads.hpp"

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

std::int64_t nanos_past_second(std::string_view text)
{
    auto time = core::parse_rfc3339(text);
    if (time.is_error())
        return 0;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time->time_since_epoch());
    return (since - std::chrono::floor<std::chrono::seconds>(since)).count();
}

std::optional<std::int64_t> report_time(const TaskReport& report)
{
    const auto& chosen = report.created_at ? report.created_at : report.started_at;
    if (!chosen)
        return std::nullopt;
    auto time = parse_time(*chosen);
    return time.is_error() ? std::nullopt : std::optional<std::int64_t>(*time);
}

std::int64_t report_nanos(const TaskReport& report)
{
    const auto& chosen = report.created_at ? report.created_at : report.started_at;
    return chosen ? nanos_past_second(*chosen) : 0;
}

namespace {

// Every report, whole, in the gathering order.
Result<std::vector<TaskReport>> gathered(Connection& connection)
{
    std::vector<TaskReport> reports;
    for (const auto& source : outlined_sources())
        for (auto& report : TRY(source.gather(connection, SourceRows{}, nullptr)))
            reports.push_back(std::move(report));
    return reports;
}

// A gathered report's place in the list: what the list filters and orders it by, read once, and
// where the report is. Places refer into what was gathered, which must outlive them.
struct Place {
    std::optional<std::int64_t> time;
    // The report's time past `time`, its order within the second.
    std::int64_t nanos = 0;
    std::string_view key;
    std::int64_t rank;                        // of its source, in the gathering order
    std::size_t order;                        // in the gathering order within its source
    const SessionOutline* outline = nullptr;  // else `kept`, else `report`
    const KeptOutline* kept = nullptr;
    TaskReport* report = nullptr;
};

// Newest first, by the full time; reports without a time last; ties by key bytes, then in their
// gathering order, so that the order is total and any part of it is the same slice of the whole.
bool listed_before(const Place& a, const Place& b)
{
    if (a.time && !b.time)
        return true;
    if (!a.time && b.time)
        return false;
    if (a.time && b.time && *a.time != *b.time)
        return *a.time > *b.time;
    if (a.time && b.time && a.nanos != b.nanos)
        return a.nanos > b.nanos;
    if (a.key != b.key)
        return a.key < b.key;
    if (a.rank != b.rank)
        return a.rank < b.rank;
    return a.order < b.order;
}

struct Bounds {
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> until;
};

// The bounds are read only after the catalogue, so a bad bound fails even an empty catalogue the same way.
Result<Bounds> bounds_of(const ReportFilter& filter)
{
    Bounds bounds;
    if (filter.from)
        bounds.from = TRY(parse_time(*filter.from));
    if (filter.until)
        bounds.until = TRY(parse_time(*filter.until));
    return bounds;
}

std::int64_t rank_of(std::string_view source)
{
    std::int64_t rank = 0;
    for (const auto& outlined : outlined_sources()) {
        if (outlined.name == source)
            break;
        ++rank;
    }
    return rank;
}

// Keeps the places that match `filter` and, when given, the page's task types; unordered.
class Places {
public:
    Places(const ReportFilter& filter, const Bounds& bounds, std::optional<std::vector<std::string>> task_types)
        : filter_(filter), bounds_(bounds), task_types_(std::move(task_types)) {}

    void add(std::string_view task_type, std::optional<std::string_view> project_id, std::string_view state,
             const Place& place)
    {
        const auto& time = place.time;
        if (filter_.project_id && project_id != filter_.project_id)
            return;
        if (!text_matches(filter_.task_type, task_type) || !text_matches(filter_.state, state))
            return;
        if ((bounds_.from || bounds_.until) &&
            (!time || (bounds_.from && *time < *bounds_.from) || (bounds_.until && *time > *bounds_.until)))
            return;
        if (task_types_ && std::find(task_types_->begin(), task_types_->end(), task_type) == task_types_->end())
            return;
        places_.push_back(place);
    }

    void add_report(TaskReport& report, std::int64_t rank, std::size_t order)
    {
        const auto& project_id = report.project_id;
        add(report.task_type, project_id ? std::optional<std::string_view>(*project_id) : std::nullopt, report.state,
            Place{.time = report_time(report), .nanos = report_nanos(report), .key = report.key, .rank = rank,
                  .order = order, .report = &report});
    }

    // An outline is used only where no state filter asks for the report's own state.
    void add_session(SessionOutline& session, std::size_t order)
    {
        if (session.whole) {
            add_report(*session.whole, 0, order);
            return;
        }
        add("cardCopy", session.project_id, {},
            Place{.time = session.time, .nanos = session.nanos, .key = session.key, .rank = 0, .order = order,
                  .outline = &session});
    }

    void add_kept(const KeptOutline& kept)
    {
        const auto& outline = kept.outline;
        const auto& project_id = outline.project_id;
        add(outline.task_type, project_id ? std::optional<std::string_view>(*project_id) : std::nullopt, outline.state,
            Place{.time = outline.time, .nanos = outline.nanos, .key = outline.key, .rank = kept.rank, .order = 0,
                  .kept = &kept});
    }

    std::vector<Place>& all() { return places_; }

private:
    const ReportFilter& filter_;
    const Bounds& bounds_;
    const std::optional<std::vector<std::string>> task_types_;
    std::vector<Place> places_;
};

}  // namespace

Result<std::vector<TaskReport>> list(Connection& connection, const ReportFilter& filter)
{
    auto all = TRY(gathered(connection));
    const auto bounds = TRY(bounds_of(filter));
    Places places(filter, bounds, std::nullopt);
    std::size_t order = 0;
    for (auto& report : all)
        places.add_report(report, 0, order++);
    std::sort(places.all().begin(), places.all().end(), listed_before);
    std::vector<TaskReport> reports;
    reports.reserve(places.all().size());
    for (const auto& place : places.all())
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
    const auto bounds = TRY(bounds_of(filter));
    auto takes = [&](std::string_view type) {
        return text_matches(filter.task_type, type) &&
               (!page.task_types || std::find(page.task_types->begin(), page.task_types->end(), type) !=
                                        page.task_types->end());
    };
    constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
    const auto page_end = page.offset > kMost - page.limit ? kMost : page.offset + page.limit;
    // A page needs of each source only the matches up to its end, read down an index: any later one
    // has as many before it in that source alone. The rest are counted, not read.
    std::uint64_t not_read = 0;

    // The card copies' own rows file them by their start and project, but only the whole record tells
    // an unreadable copy's state: a state filter takes their kept outlines instead.
    std::vector<SessionOutline> sessions;
    if (takes("cardCopy") && !filter.state) {
        const TimedRange range{filter.project_id, bounds.from, bounds.until};
        sessions = TRY(newest_timed_outlines(connection, page_end, range));
        not_read += TRY(timed_outline_count(connection, range)) - sessions.size();
        for (auto& outline : TRY(untimed_outlines(connection)))
            sessions.push_back(std::move(outline));
    }
    OutlineQuery query{.with_card_copies = filter.state && takes("cardCopy"),
                       .types = page.task_types,
                       .project_id = filter.project_id,
                       .state = filter.state,
                       .from = bounds.from,
                       .until = bounds.until};
    if (filter.task_type)
        query.types = takes(*filter.task_type) ? std::vector<std::string>{*filter.task_type} : std::vector<std::string>{};
    auto kept = TRY(kept_outlines(connection, query, page_end));
    not_read += kept.total - kept.newest.size();
    auto changed = TRY(changed_reports(connection, query.with_card_copies));

    Places places(filter, bounds, page.task_types);
    std::size_t order = 0;
    for (auto& session : sessions)
        places.add_session(session, order++);
    for (const auto& outline : kept.newest)
        places.add_kept(outline);
    for (auto& report : changed)
        places.add_report(report.report, rank_of(report.source), order++);

    auto& matched = places.all();
    ReportListPage answer;
    answer.total = matched.size() + not_read;
    const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(page.offset, matched.size()));
    const auto last = static_cast<std::size_t>(std::min<std::uint64_t>(page_end, matched.size()));
    // Only the places up to the page's end need their order: the rest is never shown.
    std::partial_sort(matched.begin(), matched.begin() + static_cast<std::ptrdiff_t>(last), matched.end(),
                      listed_before);
    std::optional<CardCopyLookup> lookup;
    for (auto i = first; i < last; ++i) {
        const auto& place = matched[i];
        if (place.report) {
            answer.reports.push_back(std::move(*place.report));
            continue;
        }
        if (place.kept) {
            answer.reports.push_back(TRY(report_of_outline(connection, *place.kept)));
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
