#pragma once
// The text helpers that every report shares (the per-card copy report, the printable document
// and its HTML page), so a size or a speed reads the same everywhere.

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvarin::core::report {

// Escapes "&", "<", ">" and the double quotation mark, in that order; apostrophes stay.
std::string html_escape(std::string_view text);

// Steps of 1024 with the units "KB", "MB", "GB", "TB": "0 B", "1.5 KB", "1.00 TB". The shown
// decimals are rounded from the exact quotient, ties to the even digit.
std::string format_bytes(std::uint64_t bytes);

// The average speed of a copy: "—" for a zero duration, else format_bytes of the whole bytes per
// second followed by "/s".
std::string avg_speed(std::uint64_t duration_secs, std::uint64_t bytes);

}  // namespace kelvarin::core::report
