#include "commands/dashboard/dashboard.hpp"

#include "commands/registry/db_work.hpp"
#include "core/deadline_call.hpp"
#include "core/device/volume_queries.hpp"
#include "core/encoding/blank_text.hpp"
#include "core/log.hpp"
#include "store/catalogue/copied_bytes_summaries.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <sys/stat.h>

namespace kelvarin::commands {

namespace {

struct ProjectAggregate {
    std::string id;
    std::string name;
    std::string created_at;
    std::uint64_t total_bytes = 0;
};

models::DashboardProjectStat project_stat(const ProjectAggregate& aggregate)
{
    return {aggregate.id, aggregate.name, aggregate.total_bytes};
}

// Byte counts below zero are bad rows, not refunds.
std::uint64_t counted_bytes(std::int64_t bytes) { return bytes < 0 ? 0 : static_cast<std::uint64_t>(bytes); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A decimal number with an optional sign, as a whole field: "0987", "+5", "-005".
std::optional<std::int64_t> parse_decimal(std::string_view text, bool allow_minus)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// The month (1 to 12) of a finishing time that lies in `year`, read from its text.
std::optional<int> month_in_year(std::string_view finished_at, std::int32_t year)
{
    if (finished_at.size() < 7 || finished_at[4] != '-')
        return std::nullopt;
    auto found_year = parse_decimal(finished_at.substr(0, 4), true);
    if (!found_year || *found_year != year)
        return std::nullopt;
    auto month = parse_decimal(finished_at.substr(5, 2), false);
    if (!month || *month < 1 || *month > 12)
        return std::nullopt;
    return static_cast<int>(*month);
}

// A row that does not read is left out of the figures, never the reason the dashboard shows
// none: the lists show that record as unreadable, and the log says which and why. The figures
// say how many rows they left out, each row once however many sums it was missing from, so the
// page does not present them as complete.
class SkippedRows {
public:
    void skip(std::string_view table, std::int64_t rowid, std::string_view what, const AppError& error)
    {
        core::log_target("kelvarin_lib::commands::dashboard")->error("统计时跳过无法读取的{}：{}", what, error.message());
        rows_.emplace(table, rowid);
    }
    std::uint64_t count() const { return rows_.size(); }

private:
    std::set<std::pair<std::string_view, std::int64_t>> rows_;
};

// The year's months from the sums the catalogue keeps, then its irregular copies one by one (see
// store/catalogue/copied_bytes_summaries.hpp). Adding saturates at the top, so the order of the
// parts changes nothing.
Result<void> add_monthly_sums(store::Connection& connection, models::DashboardStats& stats, SkippedRows& skipped)
{
    const auto year = fmt::format("{:04}", stats.year);
    auto add = [&](std::string_view finished_at, std::uint64_t bytes) {
        auto month = month_in_year(finished_at, stats.year);
        if (!month)
            return;
        auto& entry = stats.monthly_copied_bytes[static_cast<std::size_t>(*month - 1)];
        entry = saturating_add(entry, bytes);
        stats.copied_bytes = saturating_add(stats.copied_bytes, bytes);
    };
    auto kept = TRY(connection.prepare("SELECT month, bytes_high, bytes_low FROM copied_bytes_by_month "
                                       "WHERE substr(month, 1, 4) = ?1"));
    TRY(kept.bind(1, year));
    while (TRY(kept.step()))
        add(TRY(kept.text_view(0)), store::kept_bytes(TRY(kept.int64(1)), TRY(kept.int64(2))));

    auto rows = TRY(connection.prepare(fmt::format("SELECT s.finished_at, s.total_bytes, s.rowid\n"
                                                   "         FROM {}\n"
                                                   "         WHERE {}\n"
                                                   "           AND trim(s.finished_at) <> ''\n"
                                                   "           AND substr(s.finished_at, 1, 4) = ?1",
                                                   store::kIrregularCopies, store::kIrregularFinishedCopy)));
    TRY(rows.bind(1, year));
    while (TRY(rows.step())) {
        auto finished_at = rows.text(0);
        auto stored_bytes = rows.int64(1);
        if (finished_at.is_error() || stored_bytes.is_error()) {
            skipped.skip("copy_sessions", TRY(rows.int64(2)), "拷卡记录",
                         finished_at.is_error() ? finished_at.error() : stored_bytes.error());
            continue;
        }
        add(*finished_at, counted_bytes(*stored_bytes));
    }
    return {};
}

// One finished copy of a project: its bytes and its finishing time.
struct CopyPart {
    std::uint64_t total_bytes = 0;
    std::string finished_at;
};

Result<ProjectAggregate> read_project_part(const store::Statement& row)
{
    ProjectAggregate project;
    project.id = TRY(row.text(0));
    project.name = TRY(row.text(1));
    project.created_at = TRY(row.text(2));
    return project;
}

Result<CopyPart> read_copy_part(const store::Statement& row)
{
    CopyPart copy;
    copy.total_bytes = counted_bytes(TRY(row.int64(3)));
    copy.finished_at = TRY(row.text(4));
    return copy;
}

// The project the joined rows are on, read once for all of its copies.
struct ProjectPart {
    std::int64_t rowid = 0;
    Result<ProjectAggregate> read;
};

// Adds `bytes` to the project's aggregate.
void add_to_project(std::map<std::string, ProjectAggregate>& aggregates, const ProjectAggregate& read,
                    std::uint64_t bytes)
{
    auto entry = aggregates.find(read.id);
    if (entry == aggregates.end())
        entry = aggregates.emplace(read.id, ProjectAggregate{read.id, read.name, read.created_at, 0}).first;
    entry->second.total_bytes = saturating_add(entry->second.total_bytes, bytes);
}

// Per project outside the recycle bin, over every finished card copy of all years; the map keeps
// the projects in ascending byte order of their ids, so the order the parts come in changes
// nothing. The regular copies come from the sums the catalogue keeps per project, the irregular
// ones are read one by one (see store/catalogue/copied_bytes_summaries.hpp). A project that does
// not read is left out once, however many of its copies it takes with it.
Result<std::map<std::string, ProjectAggregate>> project_totals(store::Connection& connection, SkippedRows& skipped)
{
    std::map<std::string, ProjectAggregate> aggregates;
    auto kept = TRY(connection.prepare("SELECT p.id, p.name, p.created_at, k.bytes_high, k.bytes_low, p.rowid\n"
                                       "         FROM projects p\n"
                                       "         CROSS JOIN copied_bytes_by_project k ON k.project_id = p.id\n"
                                       "         WHERE p.recycled_at IS NULL"));
    while (TRY(kept.step())) {
        auto read = read_project_part(kept);
        if (read.is_error()) {
            skipped.skip("projects", TRY(kept.int64(5)), "项目记录", read.error());
            continue;
        }
        add_to_project(aggregates, *read, store::kept_bytes(TRY(kept.int64(3)), TRY(kept.int64(4))));
    }

    // The projects are walked first (CROSS JOIN keeps them the outer loop). Both halves of a
    // joined row are read, so a row left out names the record that did not read: the project, the
    // copy, or both.
    auto rows = TRY(connection.prepare(fmt::format("SELECT p.id, p.name, p.created_at, s.total_bytes, s.finished_at, "
                                                   "p.rowid, s.rowid\n"
                                                   "         FROM projects p\n"
                                                   "         CROSS JOIN {} ON s.project_id = p.id\n"
                                                   "         WHERE p.recycled_at IS NULL\n"
                                                   "           AND {}\n"
                                                   "           AND trim(s.finished_at) <> ''",
                                                   store::kIrregularCopies, store::kIrregularFinishedCopy)));
    std::optional<ProjectPart> project;
    while (TRY(rows.step())) {
        const auto project_rowid = TRY(rows.int64(5));
        if (!project || project->rowid != project_rowid)
            project.emplace(ProjectPart{project_rowid, read_project_part(rows)});
        auto copy = read_copy_part(rows);
        if (project->read.is_error())
            skipped.skip("projects", project_rowid, "项目记录", project->read.error());
        if (copy.is_error())
            skipped.skip("copy_sessions", TRY(rows.int64(6)), "拷卡记录", copy.error());
        if (project->read.is_error() || copy.is_error())
            continue;
        // SQL's trim takes only spaces; a time of tabs or other white space is no time either.
        if (core::is_blank_text(copy->finished_at))
            continue;
        add_to_project(aggregates, *project->read, copy->total_bytes);
    }
    return aggregates;
}

// Ties go to the older project, then to the smaller id, for both ends.
bool ranks_before(const ProjectAggregate& a, const ProjectAggregate& b)
{
    if (a.created_at != b.created_at)
        return a.created_at < b.created_at;
    return a.id < b.id;
}

}  // namespace

Result<models::DashboardStats> dashboard_stats_in_connection(store::Connection& connection, std::int32_t year)
{
    models::DashboardStats stats;
    stats.year = year;
    SkippedRows skipped;
    TRY(add_monthly_sums(connection, stats, skipped));

    const ProjectAggregate* largest = nullptr;
    const ProjectAggregate* smallest = nullptr;
    auto aggregates = TRY(project_totals(connection, skipped));
    for (const auto& [id, aggregate] : aggregates) {
        // A project whose copies hold no bytes has nothing to compare.
        if (aggregate.total_bytes == 0)
            continue;
        if (!largest || aggregate.total_bytes > largest->total_bytes ||
            (aggregate.total_bytes == largest->total_bytes && ranks_before(aggregate, *largest)))
            largest = &aggregate;
        if (!smallest || aggregate.total_bytes < smallest->total_bytes ||
            (aggregate.total_bytes == smallest->total_bytes && ranks_before(aggregate, *smallest)))
            smallest = &aggregate;
    }
    if (largest)
        stats.largest_project = project_stat(*largest);
    if (smallest)
        stats.smallest_project = project_stat(*smallest);
    stats.unreadable_records = skipped.count();
    return stats;
}

Result<models::DashboardStats> load_dashboard_stats(const store::Db& db, std::int32_t year)
{
    return run_db_read(db, [&](store::Connection& connection) { return dashboard_stats_in_connection(connection, year); });
}

models::StorageCapacity inspect_storage_capacity(const std::optional<std::string>& path)
{
    models::StorageCapacity capacity;
    if (!path) {
        capacity.state = "unconfigured";
        return capacity;
    }
    capacity.path = *path;
    const std::string inspected = path->empty() ? "/" : *path;
    // A path holding a NUL byte names nothing that could be inspected, and a relative one would
    // be resolved against the program's working directory, which is no directory the user chose.
    if (inspected.find('\0') != std::string::npos || inspected.front() != '/') {
        capacity.state = "unavailable";
        return capacity;
    }
    // A share whose server stopped answering would hold stat or statvfs (and the bridge thread
    // asking) without end; the page reads such a folder as unavailable instead.
    auto looked = core::call_with_deadline<models::StorageCapacity>(
        inspected, core::kPageReadDeadline, [inspected, capacity]() -> Result<models::StorageCapacity> {
            auto answer = capacity;
            struct stat info{};
            if (::stat(inspected.c_str(), &info) != 0) {
                answer.state = errno == ENOENT ? "missing" : "unavailable";
                return answer;
            }
            if (!S_ISDIR(info.st_mode)) {
                answer.state = "notDirectory";
                return answer;
            }
            auto space = core::device::read_volume_space(inspected);
            if (space.is_error()) {
                answer.state = "unavailable";
                return answer;
            }
            answer.state = "available";
            answer.total_bytes = space->total_bytes;
            answer.free_bytes = std::min(space->free_bytes, space->total_bytes);
            return answer;
        });
    if (looked.is_error()) {
        capacity.state = "unavailable";
        return capacity;
    }
    return looked.release_value();
}

void register_dashboard_commands(CommandRegistry& registry)
{
    registry.implement("inspect_storage_capacity", [](std::optional<std::string> path) -> Result<core::OrderedJson> {
        return models::storage_capacity_to_json(inspect_storage_capacity(path));
    });
    registry.implement("get_dashboard_stats", [](State<store::Db> db, std::int32_t year) -> Result<core::OrderedJson> {
        return models::dashboard_stats_to_json(TRY(load_dashboard_stats(*db, year)));
    });
}

}  // namespace kelvarin::commands
