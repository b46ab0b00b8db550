/*
 * Builds report documents from task records and checks their headings, rows and wording.
 * card_report() supplies one failed card copy, options() the locale and path visibility, and
 * document() turns them and a fixed time into sections of key/value rows. The tests find a section
 * by its index and a row by its localised label through row(), so they depend on section order and
 * on exact label text. Title choice, outcome counts, hidden paths, the snapshot digest and the
 * JSON text are checked from the same kind of input.
 */
#include "core/report/report_document.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace kelvarin::core::report {
namespace {

// Handed to document() instead of the current time, so the snapshot id and the texts can be
// compared between calls.
const std::string kGenerated = "2026-03-02T09:30:00+08:00";

// The first destination has its numbers filled in and the second has none, so one record shows
// both recorded and unrecorded rows. It has a failure and an MHL path but no warning, so no notes
// section appears until a test adds warnings.
TaskReport card_report()
{
    auto report = TaskReport::make("cardCopy", "s-1", "failed");
    report.project_id = "p1";
    report.project_name = "Harbour Film";
    report.source_label = "A001 · CAM A";
    report.verify_mode = "full";
    report.destinations.push_back({"Work", "/srv/work/A001", "done", 10, 1, 0, 11, 1000, 1100, "passed", "11 files",
                                   std::nullopt});
    report.destinations.push_back({"Backup", "/srv/backup/A001", "failed", std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, std::nullopt, "failed", "hash mismatch", "disk error"});
    report.failures.push_back({"C/A001C002.MXF", "Backup", "hash mismatch", "material"});
    report.mhl_paths = {"/srv/work/A001/A001.mhl"};
    return report;
}

ReportOptions options(std::string locale, bool show_paths = true)
{
    ReportOptions o;
    o.locale = std::move(locale);
    o.show_paths = show_paths;
    return o;
}

std::vector<std::string> headings(const ReportDocument& doc)
{
    std::vector<std::string> all;
    for (const auto& section : doc.sections)
        all.push_back(section.heading);
    return all;
}

// The result refers into the section, so the document must live as long as it is used; a temporary
// document lasts only to the end of the full expression. Where two rows share a key, the first is
// returned.
const ReportRow& row(const ReportSection& section, std::string_view key)
{
    for (const auto& r : section.rows)
        if (r.key == key)
            return r;
    // Static, so the reference stays valid after the return. An absent key marks the test as
    // failed, yet the caller still gets a row to compare and goes on.
    static const ReportRow missing{"<missing>", "<missing>"};
    ADD_FAILURE() << "no row " << key << " in " << section.heading;
    return missing;
}

TEST(ReportDocument, SectionsOfACardReportInOrder)
{
    auto doc = document({card_report()}, options("zh-CN"), kGenerated);
    EXPECT_EQ(headings(doc), (std::vector<std::string>{"报告信息", "相机卡拷贝 · s-1", "目的地 1", "目的地 2", "失败清单",
                                                       "校验单引用"}));
    EXPECT_EQ(doc.title, "Harbour Film · 任务报告");
    EXPECT_EQ(doc.sections[0].rows.size(), 7u);
    // The record's state is "failed", so the single task counts in the second place.
    EXPECT_EQ(row(doc.sections[0], "完成／失败／取消／中断").value, "0 / 1 / 0 / 0");
    EXPECT_EQ(row(doc.sections[0], "凯林版本").value, "0.2.2");
    EXPECT_EQ(row(doc.sections[0], "操作人（用户填写）").value, "未记录");
    EXPECT_EQ(row(doc.sections[1], "来源容量").value, "未记录");
    EXPECT_EQ(row(doc.sections[3], "新拷／跳过／改名").value, "未记录 / 未记录 / 未记录");
    // 1100 / 1024 is 1.07, shown as 1.1 KB. The neighbouring field holds 1000, which would stay
    // below 1 KB, so the row proves which of the two is shown.
    EXPECT_EQ(row(doc.sections[2], "任务进度容量（非写入量）").value, "1.1 KB");
    // The key joins the translated category, the path and the reason; the destination goes in the
    // value.
    EXPECT_EQ(doc.sections[4].rows[0].key, "素材／校验 · C/A001C002.MXF · hash mismatch");
    EXPECT_EQ(doc.sections[4].rows[0].value, "Backup");
    // Both destinations give 9 rows although the second has no numbers: an unrecorded value keeps
    // its row and says so. The sum is 38.
    EXPECT_EQ(doc.row_count(), 7u + 11u + 9u + 9u + 1u + 1u);
}

// Codes are compared with case: "EN" is as unknown as "fr" or an empty code, and these fall back
// to Simplified Chinese.
TEST(ReportDocument, OnlyExactCodesChooseALanguage)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"zh-CN", "报告信息"}, {"fr", "报告信息"}, {"", "报告信息"}, {"EN", "报告信息"},
        {"en", "Report information"}, {"ja", "レポート情報"}, {"zh-TW", "報告資訊"},
    };
    // With no records the information section is still made, so section 0 can be read.
    for (const auto& [code, heading] : cases)
        EXPECT_EQ(document({}, options(std::string(code)), kGenerated).sections[0].heading, heading) << code;
    auto english = document({card_report()}, options("en"), kGenerated);
    EXPECT_EQ(english.sections[2].heading, "Destination 1");
    EXPECT_EQ(row(english.sections[2], "Verification").value, "Passed at task time");
}

// A verification the user cancelled is told as cancelled in every language, not as failed nor as
// unrecorded.
TEST(ReportDocument, ACancelledVerificationIsToldAsCancelledInEveryLanguage)
{
    auto report = card_report();
    report.state = "cancelled";
    // This destination is section 2, after the information and task sections.
    report.destinations[0].verification = "cancelled";
    const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
        {"zh-CN", "校验结论", "校验中途被取消，素材没有全部校验"},
        {"zh-TW", "驗證結論", "驗證中途被取消，素材沒有全部驗證"},
        {"en", "Verification", "Cancelled before every file was verified"},
        {"ja", "検証結果", "途中で取り消し、すべては検証していません"},
    };
    for (const auto& [code, key, value] : cases)
        EXPECT_EQ(row(document({report}, options(std::string(code)), kGenerated).sections[2], key).value, value) << code;
}

// The project's name becomes the title when the records agree on both project id and name;
// otherwise the general title is used.
TEST(ReportDocument, TitleRules)
{
    auto named = [](std::string id, std::optional<std::string> project, std::optional<std::string> name) {
        auto report = TaskReport::make("cardCopy", id, "done");
        report.project_id = std::move(project);
        report.project_name = std::move(name);
        return report;
    };
    auto title = [](const std::vector<TaskReport>& reports, std::optional<std::string> option = std::nullopt) {
        auto o = options("zh-CN");
        o.title = std::move(option);
        return document(reports, o, kGenerated).title;
    };
    // Names are compared and shown without surrounding white space, which includes the ideographic
    // space U+3000.
    EXPECT_EQ(title({named("a", "p", " Film"), named("b", "p", "Film "), named("c", "p", "\u3000Film")}),
              "Film · 任务报告");
    // Equal names under different project ids are still two projects.
    EXPECT_EQ(title({named("a", "p", "Film"), named("b", "q", "Film")}), "凯林任务报告");
    EXPECT_EQ(title({named("a", "p", "Film"), named("b", "p", std::nullopt)}), "凯林任务报告");
    // A blank title counts as not given, while any other is used as it stands, with its spaces and
    // without the suffix.
    EXPECT_EQ(title({named("a", "p", "Film")}, "   "), "Film · 任务报告");
    EXPECT_EQ(title({named("a", "p", "Film")}, " x "), " x ");
    EXPECT_EQ(title({}), "凯林任务报告");
}

TEST(ReportDocument, OutcomeCountsAndStates)
{
    std::vector<TaskReport> reports;
    for (std::string_view state : {"done", "verified", "failed", "copying"})
        reports.push_back(TaskReport::make("networkArchive", std::string(state), state));
    auto doc = document(reports, options("zh-CN"), kGenerated);
    EXPECT_EQ(row(doc.sections[0], "任务数").value, "4");
    // "done" and "verified" both count as completed. "copying" falls under none of the four
    // outcomes, so they add up to 3 for 4 tasks.
    EXPECT_EQ(row(doc.sections[0], "完成／失败／取消／中断").value, "2 / 1 / 0 / 0");
    // Records with no destinations, failures or receipts give one section each, so section 4 is
    // the fourth record, "copying".
    EXPECT_EQ(row(doc.sections[4], "状态").value, "未完成");
}

TEST(ReportDocument, HiddenPathsWithholdPathsAndFreeTexts)
{
    auto file_copy = card_report();
    file_copy.task_type = "fileCopy";
    file_copy.source_label = "/home/me/footage";
    // One known warning code, which may be shown translated, and one free text, which may contain
    // a path and has to be withheld.
    file_copy.warnings = {"legacyCardEvidenceUnknown", "copied to /srv/x"};
    auto card = card_report();

    auto doc = document({file_copy, card}, options("zh-CN", false), kGenerated);
    // file copy: task, two destinations, failures, receipts, notes
    const auto& task = doc.sections[1];
    EXPECT_EQ(row(task, "来源").value, "已隐藏路径");
    for (int i : {2, 3}) {
        EXPECT_EQ(row(doc.sections[i], "路径").value, "已隐藏路径");
        // Details and errors are free texts that could quote a path, so with paths hidden they
        // read as not recorded.
        EXPECT_EQ(row(doc.sections[i], "校验详情").value, "未记录");
        EXPECT_EQ(row(doc.sections[i], "说明").value, "未记录");
    }
    EXPECT_EQ(doc.sections[4].rows[0].key, "失败详情已隐藏");
    EXPECT_EQ(doc.sections[4].rows[0].value, "");
    EXPECT_EQ(doc.sections[5].rows[0].value, "已隐藏路径");
    // Nine bytes are three Chinese characters of three UTF-8 bytes each; another length could cut
    // one in half.
    EXPECT_EQ(doc.sections[6].rows[0].value.substr(0, 9), "旧拷卡");
    EXPECT_EQ(doc.sections[6].rows[1].value, "详情已隐藏");
    EXPECT_EQ(doc.sections[6].rows[0].key, "");
    // the card's label is not a path
    EXPECT_EQ(row(doc.sections[7], "来源").value, "A001 · CAM A");
}

// An unknown mode is shown as it was stored, and a blank one is treated like an absent one.
TEST(ReportDocument, VerifyModesOutsideTheTable)
{
    auto report = card_report();
    auto mode_row = [&](std::optional<std::string> mode) {
        report.verify_mode = std::move(mode);
        // Returned by value, because the document is a temporary that is gone when the lambda
        // returns.
        return row(document({report}, options("en"), kGenerated).sections[1], "Verification mode").value;
    };
    EXPECT_EQ(mode_row("fast"), "fast");
    EXPECT_EQ(mode_row("   "), "Not recorded");
    EXPECT_EQ(mode_row(std::nullopt), "Not recorded");
    EXPECT_EQ(mode_row("fullSha256"), "Full SHA-256 verification");
}

TEST(ReportDocument, SnapshotIdIsADigestOfRecordsAndTime)
{
    const std::vector<TaskReport> reports = {card_report()};
    EXPECT_EQ(snapshot_id(reports, kGenerated), snapshot_id(reports, kGenerated));
    // One second's difference in the time is enough to change the id, even with the same records.
    EXPECT_NE(snapshot_id(reports, kGenerated), snapshot_id(reports, "2026-03-02T09:30:01+08:00"));
    // sha256sum of the text [[],"t"]
    EXPECT_EQ(snapshot_id({}, "t"), "2c2fcc82b492e68887ef7fdac3949472b3ffe1f014eb68e322da67da76bff9fd");
    auto doc = document(reports, options("en"), kGenerated);
    EXPECT_EQ(row(doc.sections[0], "Snapshot ID").value, snapshot_id(reports, kGenerated));
}

TEST(ReportDocument, JsonFormForTheRenderer)
{
    // An empty key must still be written, the quote and the line break escaped, and the fields
    // kept in this order with no spaces between them.
    ReportDocument doc{"T\"", "S", {{"H", {{"", "v\n"}}}}, "F"};
    EXPECT_EQ(report_document_json_text(doc),
              R"({"title":"T\"","subtitle":"S","sections":[{"heading":"H","rows":[{"key":"","value":"v\n"}]}],"footer":"F"})");
}

}  // namespace
}  // namespace kelvarin::core::report
