/*
 * Maps a finding to its kept text and back through one shared pair of constants, so both
 * directions agree.
 */
#include "core/disproved/disproved_copy.hpp"

namespace kelvarin::core::disproved {

namespace {

constexpr std::string_view kReadBack = "readBack";
constexpr std::string_view kSourceReadTwice = "sourceReadTwice";

}  // namespace

std::string_view finding_text(Finding finding)
{
    // Every value but ReadBack yields "sourceReadTwice", a newly added one included.
    return finding == Finding::ReadBack ? kReadBack : kSourceReadTwice;
}

std::optional<Finding> parse_finding(std::string_view text)
{
    if (text == kReadBack)
        return Finding::ReadBack;
    if (text == kSourceReadTwice)
        return Finding::SourceReadTwice;
    return std::nullopt;
}

}  // namespace kelvarin::core::disproved
