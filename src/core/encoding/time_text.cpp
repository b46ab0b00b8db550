/*
 * Turns system clock times into RFC 3339 text and back, and into local calendar fields. Writing
 * starts with `split`, which separates the whole seconds that the C calendar functions take from
 * the nanoseconds they cannot carry; the calendar, fraction and zone texts are then joined.
 * Parsing walks the text from left to right, checks the ranges, and subtracts the offset to reach
 * UTC.
 */
#include "core/encoding/time_text.hpp"

#include <cctype>
#include <ctime>
#include <fmt/format.h>

namespace kelvarin::core {

namespace {

using namespace std::chrono;

// Cuts digits off and never rounds: 1'999'999 ns gives ".001" as Millis. AutoSi tries the shortest
// width first, so 1'500'000 ns, not a whole number of milliseconds, becomes ".001500".
std::string fraction_text(std::int64_t nanos, SecondsFormat format)
{
    switch (format) {
    case SecondsFormat::Secs: return "";
    case SecondsFormat::Millis: return fmt::format(".{:03}", nanos / 1'000'000);
    case SecondsFormat::Micros: return fmt::format(".{:06}", nanos / 1'000);
    case SecondsFormat::Nanos: return fmt::format(".{:09}", nanos);
    case SecondsFormat::AutoSi:
        if (nanos == 0) return "";
        if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
        if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
        return fmt::format(".{:09}", nanos);
    }
    return "";
}

// Splits a time point into whole seconds (floored, so times before 1970 work) and nanoseconds.
std::pair<std::time_t, std::int64_t> split(SystemTime time)
{
    auto since = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    auto secs = since / 1'000'000'000;
    auto nanos = since % 1'000'000'000;
    // Division truncates towards zero, so a quarter second before 1970 gives 0 s and -250'000'000
    // ns; this makes it -1 s and 750'000'000 ns.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        secs -= 1;
    }
    return {static_cast<std::time_t>(secs), nanos};
}

// The sign is taken off first so the divisions work on a positive number: -12600 gives "-03:30".
// Seconds beyond the whole minute are dropped.
std::string offset_text(long offset_seconds)
{
    char sign = offset_seconds < 0 ? '-' : '+';
    long abs = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    return fmt::format("{}{:02}:{:02}", sign, abs / 3600, (abs % 3600) / 60);
}

std::string calendar_text(const std::tm& tm)
{
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table.
int days_in_month(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::string format_rfc3339_utc(SystemTime time, SecondsFormat format, bool use_z)
{
    auto [secs, nanos] = split(time);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return calendar_text(tm) + fraction_text(nanos, format) + (use_z ? "Z" : "+00:00");
}

std::string format_rfc3339_local(SystemTime time, SecondsFormat format)
{
    auto [secs, nanos] = split(time);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return calendar_text(tm) + fraction_text(nanos, format) + offset_text(tm.tm_gmtoff);
}

std::string now_rfc3339_utc() { return format_rfc3339_utc(system_clock::now()); }

std::int64_t now_epoch_seconds() { return duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); }

Result<SystemTime> parse_rfc3339(std::string_view text)
{
    auto refuse = [&] { return AppError::other("无法识别的时间:" + std::string(text)); };
    // Reads exactly `count` digits, and fails when they would run past the end of the text.
    auto digits = [&](std::size_t at, std::size_t count, int& out) {
        if (at + count > text.size())
            return false;
        out = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i])))
                return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    // The length is tested before fixed positions are indexed: 19 characters of date and time plus
    // at least one of zone make 20.
    if (!digits(0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(5, 2, month) || text[7] != '-' ||
        !digits(8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(11, 2, hour) ||
        text[13] != ':' || !digits(14, 2, minute) || text[16] != ':' || !digits(17, 2, second))
        return refuse();
    // The month is tested before `days_in_month` uses it. Second 60 is let through and rolls over:
    // 23:59:60 becomes 00:00:00 of the next day.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return refuse();
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        int count = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            // Digits after the ninth are consumed but dropped.
            if (count < 9) {
                nanos = nanos * 10 + (text[at] - '0');
                ++count;
            }
            ++at;
        }
        if (count == 0)
            return refuse();
        // Scales to nanoseconds: ".5" reads as 5 with one digit, and eight more zeros make
        // 500'000'000.
        for (; count < 9; ++count)
            nanos *= 10;
    }
    long offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh, om;
        if (!digits(at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' || !digits(at + 4, 2, om) ||
            oh > 23 || om > 59)
            return refuse();
        offset = (oh * 3600L + om * 60L) * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return refuse();
    }
    if (at != text.size())
        return refuse();
    auto date = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                               std::chrono::day{static_cast<unsigned>(day)}};
    // The offset is how far local time is ahead of UTC, so it is subtracted: 08:00 at +08:00
    // (28800 s) is 00:00 UTC.
    auto seconds_since = sys_days{date}.time_since_epoch() + hours{hour} + minutes{minute} + seconds{second} -
                         seconds{offset};
    return SystemTime{duration_cast<system_clock::duration>(seconds_since + nanoseconds{nanos})};
}

LocalDateTime to_local(SystemTime time)
{
    auto [secs, nanos] = split(time);
    (void)nanos;
    std::tm tm{};
    localtime_r(&secs, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_gmtoff};
}

}  // namespace kelvarin::core
