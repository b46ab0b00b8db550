/*
 * Checks RFC 3339 text in both directions: formatting instants in UTC and in the local zone, and
 * parsing text back to an instant. Instants are built from seconds since 1970, so expected texts
 * do not depend on the current time.
 */
#include "core/encoding/time_text.hpp"

#include "support/test_support.hpp"

#include <cstdlib>

using namespace kelvarin::core;
using namespace std::chrono;

namespace {

SystemTime system_time_at(std::int64_t secs, std::int64_t nanos = 0)
{
    // The sum is cut to the clock's own tick, which may be coarser than a nanosecond.
    return SystemTime{duration_cast<system_clock::duration>(seconds{secs} + nanoseconds{nanos})};
}

TEST(TimeText, UtcFormats)
{
    // AutoSi, spelled out in the second call, writes as many digits as the fraction needs in
    // groups of three: none for zero, 120 for 0.12 s, 123456 for 0.123456 s.
    EXPECT_EQ(format_rfc3339_utc(system_time_at(0)), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(format_rfc3339_utc(system_time_at(1700000000, 120000000), SecondsFormat::AutoSi, true), "2023-11-14T22:13:20.120Z");
    EXPECT_EQ(format_rfc3339_utc(system_time_at(1700000000, 123456000)), "2023-11-14T22:13:20.123456+00:00");
    EXPECT_EQ(format_rfc3339_utc(system_time_at(1700000000, 5), SecondsFormat::Millis, true), "2023-11-14T22:13:20.000Z");
    EXPECT_EQ(format_rfc3339_utc(system_time_at(-1), SecondsFormat::Secs, true), "1969-12-31T23:59:59Z");
}

TEST(TimeText, LocalFormatCarriesTheZoneOffset)
{
    // TZ belongs to the whole process and takes effect through tzset. The checks below are
    // EXPECTs, which do not end the test, so the reset at its end runs even after a mismatch.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    EXPECT_EQ(format_rfc3339_local(system_time_at(0), SecondsFormat::Secs), "1970-01-01T08:00:00+08:00");
    auto local = to_local(system_time_at(0));
    EXPECT_EQ(local.hour, 8);
    EXPECT_EQ(local.utc_offset_seconds, 8 * 3600);
    unsetenv("TZ");
    tzset();
}

TEST(TimeText, ParseRoundTripsAndRefusesBadText)
{
    // 06:13:20.5 at +08:00 is 22:13:20.5 UTC on the day before.
    auto t = parse_rfc3339("2023-11-15T06:13:20.5+08:00");
    ASSERT_OK(t);
    EXPECT_EQ(format_rfc3339_utc(*t, SecondsFormat::Millis, true), "2023-11-14T22:13:20.500Z");
    EXPECT_EQ(*parse_rfc3339("2024-02-29T00:00:00Z"), system_time_at(1709164800));
    // Among the refused: 29 February in a year that is not a leap year, hour 25, a missing offset,
    // a dot without digits, and an offset without its colon.
    for (auto bad : {"", "2023-11-14", "2023-02-29T00:00:00Z", "2023-11-14T25:00:00Z", "2023-11-14T22:13:20",
                     "2023-11-14T22:13:20.Z", "2023-11-14T22:13:20Zjunk", "2023-11-14T22:13:20+0800"})
        EXPECT_TRUE(parse_rfc3339(bad).is_error()) << bad;
}

}  // namespace
