/*
 * Fixes the stored JSON text of a task record, what its reader accepts and refuses, and the
 * helpers that format sizes, speeds and HTML text. kNewRecord is the reference in both directions:
 * a new record must be written as exactly these bytes, and reading them must give an equal record.
 * The refusal cases are made by changing one piece of that text. full_record() carries awkward
 * values through the object form and through a form in which fields are known by position alone.
 */
#include "core/report/report_text.hpp"
#include "core/report/task_report.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace kelvarin::core::report {
namespace {

using testing::error_text;

// The adjacent literals join into one line of compact JSON. Absent values are written as null and
// empty lists as [], so no field is left out, and the key is the task type and attempt id joined
// by a colon.
constexpr std::string_view kNewRecord =
    R"({"schemaVersion":1,"revision":1,"key":"cardCopy:abc","taskType":"cardCopy","attemptId":"abc",)"
    R"("retryOf":null,"projectId":null,"projectName":null,"sourceLabel":null,"state":"done",)"
    R"("createdAt":null,"startedAt":null,"finishedAt":null,"durationSecs":null,"sourceFiles":null,)"
    R"("sourceBytes":null,"verifyMode":null,"destinations":[],"failures":[],"mhlPaths":[],"warnings":[]})";

// Mixes set and absent optional fields with quotes, a line break, non-ASCII letters and control
// characters, so a loss in either direction shows up as an unequal record.
TaskReport full_record()
{
    auto report = TaskReport::make("cardCopy", "s-1", "failed");
    report.retry_of = "s-0";
    report.project_id = "p";
    report.project_name = "Night \"shoot\"\nday é";
    report.source_label = "A001 · CAM A";
    report.created_at = "2026-03-01T20:15:00+08:00";
    report.duration_secs = 61;
    report.source_files = 3;
    // The largest unsigned 64-bit value. A reader that went through a double would round it to
    // 2^64, and a signed integer could not hold it.
    report.source_bytes = 18446744073709551615ull;
    report.verify_mode = "full";
    report.destinations.push_back({"Work", "/w/p", "done", 3, 0, 0, 3, 1000, 1000, "passed", "ok", std::nullopt});
    report.destinations.push_back({"Backup", "/b/p", "failed", 2, std::nullopt, std::nullopt, 2, 500, 600, "failed",
                                   std::nullopt, "disk \x01 gone\t"});
    report.failures.push_back({"C/clip.mov", "Backup", "checksum mismatch", "material"});
    report.mhl_paths = {"/w/p/x.mhl"};
    report.warnings = {"note/with/solidus"};
    return report;
}

TEST(TaskReportRecord, NewRecordHasExactBytesAndSurvivesARoundTrip)
{
    auto report = TaskReport::make("cardCopy", "abc", "done");
    EXPECT_EQ(task_report_json_text(report), kNewRecord);

    auto read = read_task_report(kNewRecord);
    ASSERT_OK(read);
    EXPECT_EQ(*read, report);
    EXPECT_EQ(task_report_json_text(*read), kNewRecord);

    std::string with_extra(kNewRecord);
    // Position 1 is just behind the opening brace, so the unknown field comes first. The reader
    // skips it with its nested value, and it is gone when the record is written again.
    with_extra.insert(1, R"("later":{"a":[1,2]},)");
    auto extra = read_task_report(with_extra);
    ASSERT_OK(extra);
    EXPECT_EQ(task_report_json_text(*extra), kNewRecord);
}

TEST(TaskReportRecord, FullRecordRoundTripsInBothForms)
{
    auto report = full_record();
    auto text = task_report_json_text(report);
    auto read = read_task_report(text);
    ASSERT_OK(read);
    EXPECT_EQ(*read, report);
    EXPECT_EQ(task_report_json_text(*read), text);

    // The positional form: every record as an array of its fields in declaration order.
    auto as_array = [](const OrderedJson& object) {
        // The order of items() decides which field a value is read into, so the object passed in
        // must keep declaration order.
        Json array = Json::array();
        for (const auto& [key, value] : object.items())
            array.push_back(Json::parse(value.dump()));
        return array;
    };
    auto ordered = task_report_to_json(report);
    Json positional = Json::array();
    for (const auto& [key, value] : ordered.items()) {
        // These two lists hold records, whose elements become arrays too. Paths and warnings are
        // lists of plain strings and go in unchanged.
        if (key == "destinations" || key == "failures") {
            Json list = Json::array();
            for (const auto& element : value)
                list.push_back(as_array(element));
            positional.push_back(list);
        } else {
            positional.push_back(Json::parse(value.dump()));
        }
    }
    auto from_array = read_task_report(positional.dump());
    ASSERT_OK(from_array);
    EXPECT_EQ(*from_array, report);
}

TEST(TaskReportRecord, TextsEscapeOnlyQuotesBackslashesAndControls)
{
    auto report = TaskReport::make("fileCopy", "a\\b", "done");
    report.project_name = "line\nquote\"é/\x1f\x7f\b\f\r\t";
    auto text = task_report_json_text(report);
    EXPECT_NE(text.find(R"("projectName":"line\nquote\"é/\u001f)" "\x7f" R"(\b\f\r\t")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("attemptId":"a\\b")"), std::string::npos);
}

TEST(TaskReportRecord, RefusalsNameTheField)
{
    struct Case {
        std::string_view name;
        std::string text;
        std::string_view error;   // "" = accepted
    };
    std::string base(kNewRecord);
    // Changes the first match in a copy of the base text. The piece must occur there: otherwise
    // find() gives npos and std::string::replace throws.
    auto replace = [&](std::string_view from, std::string_view to) {
        std::string text = base;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Kept by name because it is read again after the loop, to check that the absent category
    // became an empty text. It also leaves out the destination, which is therefore optional.
    const std::string failure_without_category =
        replace(R"("failures":[])", R"("failures":[{"path":"a","reason":"r"}])");
    // 4294967296 is 2^32, one more than an unsigned 32-bit field can hold. White space after the
    // record is accepted, but other text is not.
    const Case cases[] = {
        {"missing warnings", replace(R"(,"warnings":[])", ""), "missing field `warnings`"},
        {"warnings twice", replace(R"("warnings":[])", R"("warnings":[],"warnings":[])"), "duplicate field `warnings`"},
        {"failure without reason", replace(R"("failures":[])", R"("failures":[{"path":"a"}])"),
         "missing field `reason`"},
        {"failure without category", failure_without_category, ""},
        {"negative duration", replace(R"("durationSecs":null)", R"("durationSecs":-1)"), "integer `-1`, expected u64"},
        {"schema beyond 32 bits", replace(R"("schemaVersion":1)", R"("schemaVersion":4294967296)"), "4294967296"},
        {"trailing content", base + " x", "end of input"},
        {"trailing white space", base + " \n", ""},
        {"not an object", "5", "expected struct TaskReport"},
        {"short array", "[1,1]", "invalid length 2"},
    };
    for (const auto& c : cases) {
        auto read = read_task_report(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(read.has_value()) << c.name << ": " << error_text(read);
        } else {
            // Stops the test here, since error() below is meant for a result that holds one.
            ASSERT_TRUE(read.is_error()) << c.name;
            EXPECT_NE(error_text(read).find(c.error), std::string::npos) << c.name << ": " << error_text(read);
            EXPECT_EQ(read.error().code(), "json") << c.name;
        }
    }
    auto read = read_task_report(failure_without_category);
    ASSERT_OK(read);
    EXPECT_EQ(read->failures.at(0).category, "");

    std::string all_optional_missing =
        R"({"schemaVersion":1,"revision":1,"key":"k","taskType":"t","attemptId":"a","state":"s",)"
        R"("destinations":[],"failures":[],"mhlPaths":[],"warnings":[]})";
    auto minimal = read_task_report(all_optional_missing);
    ASSERT_OK(minimal);
    // An optional counts as true when it holds a value, even 0, so this fails if any of the four
    // was filled in.
    EXPECT_FALSE(minimal->retry_of || minimal->created_at || minimal->duration_secs || minimal->verify_mode);
}

TEST(ReportText, FormatBytes)
{
    // Units step by 1024, with whole bytes below 1 KB, one decimal up to GB and two for TB. The
    // unit is chosen before rounding, so 1048575 stays 1024.0 KB. The case with / 200 lies just
    // under 1.005 TB and rounds down. TB is the last unit: 2^64 / 2^40 gives 16777216.
    const std::pair<std::uint64_t, std::string_view> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},   // 1.25: a tie, to the even digit
        {1536, "1.5 KB"},
        {1792, "1.8 KB"},   // 1.75: a tie, to the even digit
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741824, "1.0 GB"},
        {1099511627776, "1.00 TB"},
        {1099511627776 + 1099511627776 / 200 * 1, "1.00 TB"},
        {18446744073709551615ull, "16777216.00 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(format_bytes(bytes), text) << bytes;
}

TEST(ReportText, AverageSpeedAndEscaping)
{
    // Seconds come first, then bytes. Zero seconds give a dash instead of a division by zero; 10
    // bytes in 3 seconds show as 3 B/s, and 3072 in 2 as 1536 B/s, or 1.5 KB/s.
    EXPECT_EQ(avg_speed(0, 5000), "\u2014");
    EXPECT_EQ(avg_speed(3, 10), "3 B/s");
    EXPECT_EQ(avg_speed(2, 3072), "1.5 KB/s");
    EXPECT_EQ(html_escape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c'");
    // An entity already in the text is escaped again, so a text must pass through html_escape()
    // once only.
    EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
}

}  // namespace
}  // namespace kelvarin::core::report
