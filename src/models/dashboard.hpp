#pragma once
// The figures of the projects dashboard: copied volume of one year by month with the largest
// and smallest project, and the space left in a directory the user configured.

#include "core/encoding/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvarin::models {

struct DashboardProjectStat {
    std::string project_id;
    std::string project_name;
    std::uint64_t total_bytes = 0;

    bool operator==(const DashboardProjectStat&) const = default;
};

struct DashboardStats {
    std::int32_t year = 0;
    std::uint64_t copied_bytes = 0;
    std::array<std::uint64_t, 12> monthly_copied_bytes{};   // January first
    std::optional<DashboardProjectStat> largest_project;     // over all years
    std::optional<DashboardProjectStat> smallest_project;    // over all years, above zero bytes
    // Catalogue rows these figures had to leave out because they did not read: the figures are
    // complete only when this is 0.
    std::uint64_t unreadable_records = 0;
    bool is_demo = false;

    bool operator==(const DashboardStats&) const = default;
};

// "unconfigured", "available", "missing", "notDirectory", "unavailable".
struct StorageCapacity {
    std::string path;                // as requested; "" when none was sent
    std::string state;
    std::uint64_t total_bytes = 0;   // 0 unless available
    std::uint64_t free_bytes = 0;    // never above total_bytes
    bool is_demo = false;

    bool operator==(const StorageCapacity&) const = default;
};

// Keys in the fixed order; largestProject and smallestProject are left out when there is none,
// unreadableRecords when every row read.
core::OrderedJson dashboard_stats_to_json(const DashboardStats& stats);
core::OrderedJson storage_capacity_to_json(const StorageCapacity& capacity);

}  // namespace kelvarin::models
