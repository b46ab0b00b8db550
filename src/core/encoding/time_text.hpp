#pragma once
// RFC 3339 texts for records and reports, and the local calendar time of shoot dates and MHL
// dates. One module so every record writes time the same way.

#include "result.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace kelvarin::core {

using SystemTime = std::chrono::system_clock::time_point;

// How many fraction digits follow the seconds. AutoSi writes none, 3, 6 or 9: the fewest that
// keep the value exact.
enum class SecondsFormat { Secs, Millis, Micros, Nanos, AutoSi };

// UTC: "…Z" when `use_z`, else "…+00:00".
std::string format_rfc3339_utc(SystemTime time, SecondsFormat format = SecondsFormat::AutoSi, bool use_z = false);
// The machine's local time zone with its offset ("…+08:00").
std::string format_rfc3339_local(SystemTime time, SecondsFormat format = SecondsFormat::AutoSi);
std::string now_rfc3339_utc();
// Whole seconds since the Unix epoch, the unit of the catalogue's epoch columns.
std::int64_t now_epoch_seconds();

// Accepts "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)" ('t'/'z'/space as separators too).
Result<SystemTime> parse_rfc3339(std::string_view text);

struct LocalDateTime {
    int year, month, day, hour, minute, second;
    long utc_offset_seconds;
};
LocalDateTime to_local(SystemTime time);

}  // namespace kelvarin::core
