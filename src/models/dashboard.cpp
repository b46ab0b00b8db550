/*
 * Builds the JSON objects for the yearly copy figures and for a directory's storage capacity,
 * inserting the keys in their output order. The values are passed on as given, with no totals
 * computed or compared here.
 */
#include "models/dashboard.hpp"

namespace kelvarin::models {

namespace {

core::OrderedJson project_stat_to_json(const DashboardProjectStat& stat)
{
    core::OrderedJson object = core::OrderedJson::object();
    object["projectId"] = stat.project_id;
    object["projectName"] = stat.project_name;
    object["totalBytes"] = stat.total_bytes;
    return object;
}

}  // namespace

core::OrderedJson dashboard_stats_to_json(const DashboardStats& stats)
{
    core::OrderedJson object = core::OrderedJson::object();
    object["year"] = stats.year;
    object["copiedBytes"] = stats.copied_bytes;
    object["monthlyCopiedBytes"] = stats.monthly_copied_bytes;
    // An absent project leaves its key out instead of writing null, so a consumer must test for
    // the key.
    if (stats.largest_project)
        object["largestProject"] = project_stat_to_json(*stats.largest_project);
    if (stats.smallest_project)
        object["smallestProject"] = project_stat_to_json(*stats.smallest_project);
    if (stats.unreadable_records > 0)
        object["unreadableRecords"] = stats.unreadable_records;
    object["isDemo"] = stats.is_demo;
    return object;
}

core::OrderedJson storage_capacity_to_json(const StorageCapacity& capacity)
{
    core::OrderedJson object = core::OrderedJson::object();
    object["path"] = capacity.path;
    object["state"] = capacity.state;
    // Written for every state, so `state` has to be read first to tell a full disk from sizes that
    // do not apply.
    object["totalBytes"] = capacity.total_bytes;
    object["freeBytes"] = capacity.free_bytes;
    object["isDemo"] = capacity.is_demo;
    return object;
}

}  // namespace kelvarin::models
