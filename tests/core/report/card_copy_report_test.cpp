/*
 * Pins down the text and HTML card-copy reports by comparing them with literal output. One sample
 * input, with a failed file at its second destination, feeds most tests, which adjust its end
 * state, failures or notes before rendering. Both renderings are checked because they must agree
 * on the verdict while only the page escapes names. The small helpers for durations, speed and
 * labels are tested directly at the end.
 */
#include "core/report/card_copy_report.hpp"

#include <gtest/gtest.h>

using namespace kelvarin::core::report;

namespace {

ReportInput sample()
{
    ReportInput in;
    // Carries markup on purpose: the text report must show it as it is, the page must escape it.
    in.project = "夜戏<b>";
    in.card = "A001";
    in.camera = "A";
    in.started = "2026-12-13 09:00:00";
    in.finished = "2026-12-13 09:01:05";
    in.verify_mode = "完整校验";
    in.duration = 65;
    in.file_count = 3;
    // 1536 × 1024 × 1024 bytes, so the report reads 1.5 GB, and over 65 seconds 1536 / 65 gives
    // the 23.6 MB/s expected below. The units are binary.
    in.total_bytes = 1'610'612'736;
    in.video = 2;
    in.other = 1;
    // The numbers are files copied, skipped and renamed. Failures have no number of their own: the
    // report's count of 1 for the second destination matches its one listed failure, and 2 copied
    // plus 1 failed make the 3 files.
    in.destinations = {
        {"/media/work", "完整校验通过(3 文件)", {}, 3, 0, 0, {}},
        {"/media/backup", "完整校验发现 1 个问题(共 3 文件)", {{"DCIM/A002.MOV", "目标盘空间不足"}}, 2, 0, 0, {}},
    };
    return in;
}

TEST(CardCopyReport, TextLayout)
{
    const std::string rule = "──────────────────────────────────────";
    // Compared whole, so a change in wording, order, spacing or rules fails here. Photo and audio
    // are not set in the sample and still appear as 0.
    EXPECT_EQ(card_report_text(sample()),
              "凯林 · 拷卡报告\n" + rule + "\n"
              "项目:夜戏<b>\n"
              "存储卡:A001(机位 A)\n"
              "开始:2026-12-13 09:00:00\n"
              "结束:2026-12-13 09:01:05\n"
              "用时:1 分 5 秒(平均 23.6 MB/s)\n" + rule + "\n"
              "素材:3 个文件 / 1.5 GB\n"
              "构成:视频 2 · 照片 0 · 音频 0 · 其他 1\n"
              "校验方式:完整校验\n" + rule + "\n"
              "目的地 1:/media/work\n"
              "  新拷 3 · 已存在跳过 0 · 改名保留 0 · 失败 0\n"
              "  校验:完整校验通过(3 文件)\n" + rule + "\n"
              "目的地 2:/media/backup\n"
              "  新拷 2 · 已存在跳过 0 · 改名保留 0 · 失败 1\n"
              "  校验:完整校验发现 1 个问题(共 3 文件)\n"
              "  ⚠ 失败清单:\n"
              "    - DCIM/A002.MOV(目标盘空间不足)\n" + rule + "\n"
              "结论:存在失败文件,请勿格式化存储卡,先处理失败清单!\n");
}

TEST(CardCopyReport, HtmlEscapesTheTextsAndShowsTheVerdict)
{
    auto html = card_report_html(sample());
    // The page is produced as a single line, without any newline.
    EXPECT_EQ(html.find('\n'), std::string::npos);
    EXPECT_NE(html.find("<title>拷卡报告 · 夜戏&lt;b&gt;</title>"), std::string::npos);
    EXPECT_EQ(html.find("夜戏<b>"), std::string::npos);
    EXPECT_NE(html.find("color:#c0392b\">存在失败文件 ⚠"), std::string::npos);
    EXPECT_NE(html.find("<li>DCIM/A002.MOV(目标盘空间不足)</li>"), std::string::npos);

}

// The verdict says how the copy ended; listed failures come first whatever the end.
TEST(CardCopyReport, TheVerdictFollowsHowTheCopyEnded)
{
    struct Case {
        CopyEnd end;
        bool listed_failure;
        std::string_view html;
        std::string_view text;
    };
    // The last case pairs a verified end with a listed failure and expects the failure verdict,
    // which shows that the list outranks the end state.
    const Case cases[] = {
        {CopyEnd::Verified, false, "color:#2e7d32\">全部拷完 · 校验通过<", "结论:全部素材已拷完并通过校验。\n"},
        {CopyEnd::Unverified, false, "color:#b8860b\">全部拷完 · 未校验<",
         "结论:全部素材已拷完,但没有校验;请自己确认素材没问题再格式化存储卡。\n"},
        {CopyEnd::Failed, false, "color:#c0392b\">未完整落定 ⚠<", "结论:有素材或校验产物未完整落定,请勿格式化存储卡,详见任务结果。\n"},
        {CopyEnd::Verified, true, "color:#c0392b\">存在失败文件 ⚠<", "结论:存在失败文件,请勿格式化存储卡,先处理失败清单!\n"},
    };
    for (const auto& c : cases) {
        auto in = sample();
        in.end = c.end;
        // The sample already lists a failure at the second destination, so the cases without one
        // have to clear it.
        if (!c.listed_failure)
            in.destinations[1].failures.clear();
        const auto html = card_report_html(in);
        const auto text = card_report_text(in);
        EXPECT_NE(html.find(c.html), std::string::npos) << c.html;
        // The verdict must be the last line of the text, with its newline.
        EXPECT_TRUE(text.ends_with(c.text)) << text;
        EXPECT_EQ(html.find("待确认"), std::string::npos);
    }
}

// A damaged copy a retry moved aside is named under its destination in both reports, escaped in
// the page, and leaves the verdict as the copy ended.
TEST(CardCopyReport, ANoteOfADestinationIsShownUnderItsVerification)
{
    auto in = sample();
    // The second destination's verification text still mentions a problem, yet the verdict is the
    // verified one: it follows the end state and the failure list, not that text.
    in.end = CopyEnd::Verified;
    in.destinations[1].failures.clear();
    in.destinations[1].notes = {"校验不符的“DCIM/<A002>.MOV”已另存为“DCIM/<A002>_verify-failed-1.MOV”"};
    const auto text = card_report_text(in);
    EXPECT_NE(text.find("  校验:完整校验发现 1 个问题(共 3 文件)\n"
                        "  注意:校验不符的“DCIM/<A002>.MOV”已另存为“DCIM/<A002>_verify-failed-1.MOV”\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("结论:全部素材已拷完并通过校验。\n")) << text;
    const auto html = card_report_html(in);
    EXPECT_NE(html.find("注意:校验不符的“DCIM/&lt;A002&gt;.MOV”已另存为“DCIM/&lt;A002&gt;_verify-failed-1.MOV”</div>"),
              std::string::npos)
        << html;
    EXPECT_EQ(card_report_text(sample()).find("注意:"), std::string::npos) << "no note where there is none";
}

TEST(CardCopyReport, DurationsSpeedsAndLabels)
{
    // The values sit on the edges where a unit appears. A larger unit shows only once it is
    // reached, and the smaller ones then stay even at zero: 3725 is 3600 + 2 × 60 + 5.
    const std::pair<std::uint64_t, std::string_view> durations[] = {
        {0, "0 秒"}, {59, "59 秒"}, {60, "1 分 0 秒"}, {3600, "1 小时 0 分 0 秒"}, {3725, "1 小时 2 分 5 秒"},
    };
    for (auto [seconds, text] : durations)
        EXPECT_EQ(duration_text(seconds), text);
    ReportInput none;
    // With nothing filled in there is no speed to give, so a dash stands in for a number.
    EXPECT_EQ(none.avg_speed(), "—");

    // Outer spaces are trimmed, a blank label falls back to CARD, and separators and control
    // characters become underscores. The bytes c2 85 are one control character in UTF-8 and give
    // one underscore, not two, while other non-ASCII text is kept.
    const std::pair<std::string_view, std::string_view> labels[] = {
        {"A001", "A001"}, {"   ", "CARD"}, {"CARD.", "CARD."}, {" a/b:c ", "a_b_c"}, {"x\x01y", "x_y"},
        {"\xc2\x85z", "_z"}, {"卡一", "卡一"},
    };
    for (auto [label, expected] : labels)
        EXPECT_EQ(report_label(label), expected) << label;
}

}  // namespace
