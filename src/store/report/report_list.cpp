#include "store/report/report_list.hpp"

#include "core/encoding/time_text.hpp"
#include "store/report/card_copy_reports.hpp"
#include "store/report/derived_reports.hpp"

#include <algorithm>
#include <chrono>

namespace kelvarin::store::report {

namespace {

using core::report::ReportFilter;
using core::report::TaskReport;

void append(std::vector<TaskReport>& to, std::vector<TaskReport> reports)
{
    to.insert(to.end(), std::make_move_iterator(reports.begin()), std::make_move_iterator(reports.end()));
}

bool text_matches(const std::optional<std::string>& wanted, std::string_view value)
{
    return !wanted || *wanted == value;
}

// Newest first; reports without a time last; ties by key bytes. Stable, so equal keys keep
// their gathering order.
bool listed_before(const TaskReport& a, const TaskReport& b)
{
    auto a_time = report_time(a);
    auto b_time = report_time(b);
    if (a_time && !b_time)
        return true;
    if (!a_time && b_time)
        return false;
    if (a_time && b_time && *a_time != *b_time)
        return *a_time > *b_time;
    return a.key < b.key;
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

Result<std::vector<TaskReport>> list(Connection& connection, const ReportFilter& filter)
{
    auto reports = TRY(card_copies(connection));
    append(reports, TRY(retired_card_copies(connection)));
    append(reports, TRY(transfers(connection)));
    append(reports, TRY(local_archives(connection)));
    append(reports, TRY(network_archives(connection)));

    // The bounds are read only now, so a bad bound fails even an empty catalogue the same way.
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> until;
    if (filter.from)
        from = TRY(parse_time(*filter.from));
    if (filter.until)
        until = TRY(parse_time(*filter.until));

    std::vector<TaskReport> kept;
    for (auto& report : reports) {
        if (filter.project_id && report.project_id != filter.project_id)
            continue;
        if (!text_matches(filter.task_type, report.task_type) || !text_matches(filter.state, report.state))
            continue;
        if (from || until) {
            auto time = report_time(report);
            if (!time || (from && *time < *from) || (until && *time > *until))
                continue;
        }
        kept.push_back(std::move(report));
    }
    std::stable_sort(kept.begin(), kept.end(), listed_before);
    return kept;
}

Result<ReportListPage> list_page(Connection& connection, const ReportFilter& filter,
                                 const core::report::ReportPage& page)
{
    auto reports = TRY(list(connection, filter));
    if (page.task_types) {
        const auto& types = *page.task_types;
        std::erase_if(reports, [&](const TaskReport& report) {
            return std::find(types.begin(), types.end(), report.task_type) == types.end();
        });
    }
    ReportListPage answer;
    answer.total = reports.size();
    const auto first = std::min<std::uint64_t>(page.offset, reports.size());
    const auto last = std::min<std::uint64_t>(first + page.limit, reports.size());
    answer.reports.assign(std::make_move_iterator(reports.begin() + first),
                          std::make_move_iterator(reports.begin() + last));
    return answer;
}

}  // namespace kelvarin::store::report
