#include "core/report/report_text.hpp"

#include <fmt/format.h>

namespace kelvarin::core::report {

std::string html_escape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // One pass with these four cases equals the four successive replacements: no replacement
    // produces a character that a later one would replace again, except "&" which goes first.
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string format_bytes(std::uint64_t bytes)
{
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    constexpr std::uint64_t kGiB = kMiB * 1024;
    constexpr std::uint64_t kTiB = kGiB * 1024;
    const double value = static_cast<double>(bytes);
    // fmt rounds the exact binary value to the shown digits with ties to even, which is the
    // rounding the reports promise (1280 bytes is "1.2 KB", 1792 bytes "1.8 KB").
    if (bytes >= kTiB)
        return fmt::format("{:.2f} TB", value / static_cast<double>(kTiB));
    if (bytes >= kGiB)
        return fmt::format("{:.1f} GB", value / static_cast<double>(kGiB));
    if (bytes >= kMiB)
        return fmt::format("{:.1f} MB", value / static_cast<double>(kMiB));
    if (bytes >= kKiB)
        return fmt::format("{:.1f} KB", value / static_cast<double>(kKiB));
    return fmt::format("{} B", bytes);
}

std::string avg_speed(std::uint64_t duration_secs, std::uint64_t bytes)
{
    if (duration_secs == 0)
        return "\u2014";
    return format_bytes(bytes / duration_secs) + "/s";
}

}  // namespace kelvarin::core::report
