/*
 * Checks which files can be shown as a card copy's report. Each test stores a session whose
 * report_path names some file, then asks read_copy_report for it by session id, so the catalogue
 * row decides what is read and the caller never passes a path. A readable HTML report comes back
 * as its text. Other paths, missing files, links and oversized files must give an error.
 */
#include "commands/report/copy_report_view.hpp"

#include "store/catalogue/db.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace kelvarin::commands {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The constructor adds project p1, which every session row names, and lets go of the connection
// before a test starts.
class CopyReportView : public ::testing::Test {
protected:
    CopyReportView() : db_(store::init_db(dir_ / "data").value())
    {
        auto connection = db_.lock().value();
        EXPECT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, total_bytes, "
            "total_files, created_at) VALUES ('p1', '项目', '2026-01-01', '/p', 'builtin-video', '视频', 'video', "
            "'active', 0, 0, '2026-01-01T00:00:00Z')"));
    }

    // A finished card copy whose record names `report` (NULL when empty) as its report.
    void session(const std::string& id, const std::string& report)
    {
        auto connection = db_.lock().value();
        EXPECT_OK(connection->execute(
            "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode,status,"
            "report_path) VALUES (?1,'p1','c','A001','A','2026-01-01T00:00:00Z','quick','done',NULLIF(?2,''))",
            id, report));
    }

    TempDir dir_;
    store::Db db_;
};

TEST_F(CopyReportView, AnswersTheReportTheCopyRecordedAndNothingElse)
{
    const auto reports = dir_ / "work/REPORTS";
    fs::create_directories(reports);
    write_file(reports / "A001.html", "<html>拷卡报告</html>");
    session("t1", (reports / "A001.html").string());
    auto text = read_copy_report(db_, "t1");
    ASSERT_OK(text);
    EXPECT_EQ(*text, "<html>拷卡报告</html>");

    // What the catalogue does not name as a copy's HTML report is never read.
    write_file(reports / "A001.txt", "text report");
    // The file exists, so the refusal comes from its .txt name. Next, t3 has no path at all, and
    // t4 has the right extension but a relative path. All three get the same message, while an
    // unknown session id gets a different one.
    session("t2", (reports / "A001.txt").string());
    session("t3", "");
    session("t4", "REPORTS/A001.html");
    EXPECT_ERROR_TEXT(read_copy_report(db_, "t2"), "这次拷卡没有留下可查看的报告");
    EXPECT_ERROR_TEXT(read_copy_report(db_, "t3"), "这次拷卡没有留下可查看的报告");
    EXPECT_ERROR_TEXT(read_copy_report(db_, "t4"), "这次拷卡没有留下可查看的报告");
    EXPECT_ERROR_TEXT(read_copy_report(db_, "nobody"), "找不到这次拷卡的记录");
}

// Here the recorded path itself is acceptable, absolute and ending in .html, and what is found on
// disk causes the refusal.
TEST_F(CopyReportView, AReportGoneReplacedByALinkOrTooLargeIsRefused)
{
    const auto reports = dir_ / "work/REPORTS";
    fs::create_directories(reports);
    session("gone", (reports / "gone.html").string());
    EXPECT_ERROR_TEXT(read_copy_report(db_, "gone"), "报告已不在原处：" + (reports / "gone.html").string());

    write_file(dir_ / "secret.html", "not a report");
    // The link sits in the reports folder under an ordinary report name, but its target lies
    // outside that folder.
    fs::create_symlink(dir_ / "secret.html", reports / "linked.html");
    session("linked", (reports / "linked.html").string());
    auto linked = read_copy_report(db_, "linked");
    ASSERT_TRUE(linked.is_error());
    // The wording of the error is left open; what matters is that the target's content does not
    // leak into it.
    EXPECT_EQ(linked.error().message().find("not a report"), std::string::npos);

    // One byte over the limit, the smallest size that has to be refused.
    write_file(reports / "huge.html", std::string(kMaxShownReportBytes + 1, 'x'));
    session("huge", (reports / "huge.html").string());
    EXPECT_TRUE(read_copy_report(db_, "huge").is_error());
}

}  // namespace
}  // namespace kelvarin::commands
