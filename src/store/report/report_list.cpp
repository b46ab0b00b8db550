#include "store/report/report_list.hpp"

#include "core/encoding/time_text.hpp"
#include "store/report/card_copy_reports.hpp"
#include "store/report/derived_reports.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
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

// A kept report's place in the list: its time, read once rather than at every comparison.
struct ListPlace {
    std::optional<std::int64_t> time;
    const std::string* key;
    std::size_t index;   // in the gathering order
};

// Newest first; reports without a time last; ties by key bytes. Stable, so equal keys keep
// their gathering order.
bool listed_before(const ListPlace& a, const ListPlace& b)
{
    if (a.time && !b.time)
        return true;
    if (!a.time && b.time)
        return false;
    if (a.time && b.time && *a.time != *b.time)
        return *a.time > *b.time;
    return *a.key < *b.key;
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

// Every report, or with the card copies outlined where that orders and filters them exactly.
Result<std::vector<OutlinedReport>> gathered(Connection& connection, bool outlined)
{
    std::vector<OutlinedReport> gathered;
    if (outlined) {
        gathered = TRY(card_copy_outlines(connection));
    } else {
        for (auto& report : TRY(card_copies(connection)))
            gathered.push_back({std::move(report), false});
    }
    for (auto gather : {retired_card_copies, transfers, local_archives, network_archives})
        for (auto& report : TRY(gather(connection)))
            gathered.push_back({std::move(report), false});
    return gathered;
}

// The reports that match `filter`, newest first.
Result<std::vector<OutlinedReport>> kept_in_order(std::vector<OutlinedReport> reports, const ReportFilter& filter)
{
    // The bounds are read only now, so a bad bound fails even an empty catalogue the same way.
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> until;
    if (filter.from)
        from = TRY(parse_time(*filter.from));
    if (filter.until)
        until = TRY(parse_time(*filter.until));

    // The reports stay where they were gathered while only their places are sorted.
    std::vector<ListPlace> places;
    for (std::size_t index = 0; index < reports.size(); ++index) {
        const auto& report = reports[index].report;
        if (filter.project_id && report.project_id != filter.project_id)
            continue;
        if (!text_matches(filter.task_type, report.task_type) || !text_matches(filter.state, report.state))
            continue;
        auto time = report_time(report);
        if ((from || until) && (!time || (from && *time < *from) || (until && *time > *until)))
            continue;
        places.push_back({time, &report.key, index});
    }
    std::stable_sort(places.begin(), places.end(), listed_before);
    std::vector<OutlinedReport> kept;
    kept.reserve(places.size());
    for (const auto& place : places)
        kept.push_back(std::move(reports[place.index]));
    return kept;
}

}  // namespace

Result<std::vector<TaskReport>> list(Connection& connection, const ReportFilter& filter)
{
    auto kept = TRY(kept_in_order(TRY(gathered(connection, false)), filter));
    std::vector<TaskReport> reports;
    reports.reserve(kept.size());
    for (auto& entry : kept)
        reports.push_back(std::move(entry.report));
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
    auto reports = TRY(kept_in_order(TRY(gathered(connection, !filter.state)), filter));
    if (page.task_types) {
        const auto& types = *page.task_types;
        std::erase_if(reports, [&](const OutlinedReport& entry) {
            return std::find(types.begin(), types.end(), entry.report.task_type) == types.end();
        });
    }
    ReportListPage answer;
    answer.total = reports.size();
    const auto first = std::min<std::uint64_t>(page.offset, reports.size());
    const auto last = std::min<std::uint64_t>(first + page.limit, reports.size());
    std::optional<CardCopyLookup> lookup;
    for (auto i = first; i < last; ++i) {
        auto& entry = reports[i];
        if (!entry.outline) {
            answer.reports.push_back(std::move(entry.report));
            continue;
        }
        if (!lookup)
            lookup.emplace(TRY(CardCopyLookup::prepare(connection)));
        auto whole = TRY(lookup->find(entry.report.attempt_id));
        // The row was there a moment ago in the same read transaction.
        if (!whole)
            return AppError::other("拷卡记录在读取时消失：" + entry.report.attempt_id);
        answer.reports.push_back(std::move(*whole));
    }
    return answer;
}

}  // namespace kelvarin::store::report
