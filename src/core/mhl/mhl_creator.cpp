/*
 * Turns the record of who made a list, and when, into JSON and back, and formats its times. Text
 * output adds the stored offset to the instant and reads the result as if it were UTC, so it does
 * not depend on the machine's time zone; only local() consults that zone. from_json accepts the
 * object to_json writes as well as a bare array, and sends both times through the same RFC 3339
 * parser.
 */
#include "core/mhl/mhl_creator.hpp"

#include "platform/account_names.hpp"

#include <chrono>
#include <ctime>
#include <fmt/format.h>

namespace kelvarin::core::mhl {

namespace {

// The calendar fields of `time` seen in its own offset.
std::tm wall_clock(const OffsetTime& time)
{
    auto shifted = time.instant + std::chrono::seconds(time.offset_seconds);
    // Rounds down, not towards zero: half a second before 1970 belongs to 23:59:59 of the day
    // before.
    auto secs = std::chrono::floor<std::chrono::seconds>(shifted).time_since_epoch().count();
    auto as_time_t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // gmtime_r applies no zone of its own, so 23:30 UTC with an offset of 28800 gives 07:30 on the
    // next day.
    gmtime_r(&as_time_t, &tm);
    return tm;
}

std::string offset_text(long offset_seconds)
{
    char sign = offset_seconds < 0 ? '-' : '+';
    // The sign is taken off first so that division and remainder work on a positive number: -12600
    // gives "-03:30". Seconds beyond a whole minute are dropped.
    long abs = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    return fmt::format("{}{:02}:{:02}", sign, abs / 3600, (abs % 3600) / 60);
}

Result<OffsetTime> read_time(const Json& value)
{
    auto text = TRY(read_json_as<std::string>(value));
    auto parsed = OffsetTime::parse_rfc3339(text);
    if (parsed.is_error())
        return AppError::json(fmt::format("input contains invalid characters: {}", parsed.error().message()));
    return parsed;
}

}  // namespace

OffsetTime OffsetTime::local(SystemTime instant)
{
    auto secs = static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count());
    std::tm tm{};
    // tm_gmtoff is the offset in force at this instant, so two times on either side of a daylight
    // saving change get different offsets.
    localtime_r(&secs, &tm);
    return {instant, tm.tm_gmtoff};
}

std::string OffsetTime::list_text() const
{
    auto tm = wall_clock(*this);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, offset_text(offset_seconds));
}

std::string OffsetTime::file_name_text() const
{
    auto tm = wall_clock(*this);
    return fmt::format("{:04}-{:02}-{:02}_{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

std::string OffsetTime::rfc3339() const
{
    // The shifted instant written as UTC has the wall-clock fields of this offset; only the
    // "+00:00" suffix is then replaced by the real offset.
    auto text = format_rfc3339_utc(instant + std::chrono::seconds(offset_seconds), SecondsFormat::AutoSi, false);
    return text.substr(0, text.size() - 6) + offset_text(offset_seconds);
}

Result<OffsetTime> OffsetTime::parse_rfc3339(std::string_view text)
{
    auto instant = TRY(core::parse_rfc3339(text));
    long offset = 0;
    if (!text.ends_with('Z') && !text.ends_with('z')) {
        // Reached only after the parser has accepted the text, so the last six characters are read
        // as sign, hh, colon, mm without checks. "-03:30" gives (10800 + 1800) * -1 = -12600; a
        // "Z" skips this and leaves 0.
        auto tail = text.substr(text.size() - 6);
        int hours = (tail[1] - '0') * 10 + (tail[2] - '0');
        int minutes = (tail[4] - '0') * 10 + (tail[5] - '0');
        offset = (hours * 3600L + minutes * 60L) * (tail[0] == '-' ? -1 : 1);
    }
    return OffsetTime{instant, offset};
}

MhlCreator MhlCreator::create(OffsetTime started_at, OffsetTime finished_at)
{
    return {std::string(kMhlToolName), started_at, finished_at, platform::login_name(), platform::host_name()};
}

OrderedJson MhlCreator::to_json() const
{
    OrderedJson json;
    json["tool"] = tool;
    json["startedAt"] = started_at.rfc3339();
    json["finishedAt"] = finished_at.rfc3339();
    // Only when known, so that a creator without names keeps the bytes earlier builds wrote.
    if (!username.empty())
        json["username"] = username;
    if (!hostname.empty())
        json["hostname"] = hostname;
    return json;
}

Result<MhlCreator> MhlCreator::from_json(const Json& value)
{
    if (value.is_array()) {
        if (value.size() != 3)
            return AppError::json(fmt::format("invalid length {}, expected struct MhlCreator with 3 elements",
                                              value.size()));
        return MhlCreator{TRY(read_json_as<std::string>(value[0])), TRY(read_time(value[1])), TRY(read_time(value[2])),
                          "", ""};
    }
    auto reader = TRY(JsonObjectReader::of(value, "struct MhlCreator"));
    // Unknown keys are refused before any field is read, so a misspelt key is reported by name and
    // not as a missing field.
    for (const auto& [key, _] : value.items()) {
        if (key != "tool" && key != "startedAt" && key != "finishedAt" && key != "username" && key != "hostname")
            return AppError::json(fmt::format(
                "unknown field `{}`, expected one of `tool`, `startedAt`, `finishedAt`, `username`, `hostname`", key));
    }
    auto tool = TRY(reader.required<std::string>("tool"));
    // Both keys are confirmed before value[...] indexes them below, so a missing finishedAt is
    // reported ahead of a malformed startedAt.
    if (!reader.contains("startedAt"))
        return AppError::json("missing field `startedAt`");
    if (!reader.contains("finishedAt"))
        return AppError::json("missing field `finishedAt`");
    auto username = TRY(reader.optional<std::string>("username")).value_or("");
    auto hostname = TRY(reader.optional<std::string>("hostname")).value_or("");
    return MhlCreator{std::move(tool), TRY(read_time(value["startedAt"])), TRY(read_time(value["finishedAt"])),
                      std::move(username), std::move(hostname)};
}

}  // namespace kelvarin::core::mhl
