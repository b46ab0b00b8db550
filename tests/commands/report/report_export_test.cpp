/*
 * Exercises export_task_report from refused requests to the published HTML or PDF file, using a
 * real catalogue database and a temporary directory. The fixture stores one ended and one running
 * task; an export names stored tasks by key and usually writes into out/, whose full listing the
 * tests then compare, so a stray temporary file fails a test just as a missing report does.
 * Failures of the disk, and races with another writer, are produced by SyscallFaults, which
 * intercepts chosen system calls. The PDF test reads its result back through pdfinfo and
 * pdftotext, so both must be installed.
 */
#include "commands/report/report.hpp"
#include "core/report/task_report.hpp"
#include "store/catalogue/db.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>

namespace kelvarin::commands {
namespace {

using core::report::ReportOptions;
using core::report::TaskReport;
using testing::error_text;
using testing::read_file;
using testing::Sys;
using testing::SyscallFaults;
using testing::TempDir;
using testing::write_file;

// Runs the command through the shell and returns what it wrote to standard output. A pipe that
// cannot be opened gives an empty string, and the exit status is not looked at, so a failing tool
// shows itself only through the text the caller then misses.
std::string tool_output(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    // fread returns 0 at the end of the stream, which ends the loop; the last block is usually
    // shorter than the buffer, so only the n bytes read are appended.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

// A report with one passed and one failed destination plus a failure entry, so an export has every
// such section to fill. The project name carries <, > and & on purpose: the PDF test expects them
// back as plain characters.
TaskReport card_report(std::string id, std::string state)
{
    auto report = TaskReport::make("cardCopy", id, state);
    report.project_id = "p1";
    report.project_name = "Harbour <Film> & Co";
    report.source_label = "A001 · CAM A";
    report.created_at = "2026-03-01T20:15:00+08:00";
    report.verify_mode = "full";
    report.destinations.push_back({"Work", "/srv/work/A001", "done", 10, 0, 0, 10, 4096, 4096, "passed", "10 files",
                                   std::nullopt});
    report.destinations.push_back({"Backup", "/srv/backup/A001", "failed", 9, 0, 0, 9, 3000, 3000, "failed",
                                   "1 mismatch", "checksum mismatch"});
    report.failures.push_back({"CLIP/A001C010.MXF", "Backup", "checksum mismatch", "material"});
    report.mhl_paths = {"/srv/work/A001/A001.mhl"};
    return report;
}

class ReportExportTest : public ::testing::Test {
protected:
    // The catalogue is created inside dir_, so dir_ has to be declared, and therefore constructed,
    // before db_.
    ReportExportTest() : db_(std::move(store::init_db(dir_ / "catalogue")).value())
    {
        // The id says done but the stored state is failed. A failed task has ended and can be
        // exported, whereas the copying one below is refused as still running.
        add("s-done", "failed");
        add("s-running", "copying");
        std::filesystem::create_directory(out());
    }

    // Stores a task whose row and embedded report JSON carry the same id and state. The tests
    // address it as "cardCopy:" followed by the id, so add("bulk-3", "done") is exported as
    // cardCopy:bulk-3.
    void add(const std::string& id, const std::string& state)
    {
        auto connection = db_.lock();
        ASSERT_OK(connection);
        ASSERT_OK((*connection)->execute(
            "INSERT INTO copy_sessions (id,project_id,card_id,card_label,camera_slot,started_at,verify_mode,status,"
            "report_json) VALUES (?1,'p1','card','A001','CAM A','2026-03-01T20:15:00+08:00','full',?2,?3)",
            id, state, core::report::task_report_json_text(card_report(id, state))));
    }

    // A sibling of the catalogue directory, so the database files never appear in entries().
    std::filesystem::path out() const { return dir_ / "out"; }

    static ReportOptions options(std::string locale = "en")
    {
        ReportOptions o;
        o.locale = std::move(locale);
        o.show_paths = true;
        return o;
    }

    // Exports into out() under a bare file name; without further arguments it is a valid HTML
    // export of the ended task. The name is a std::string all the way, so an embedded NUL reaches
    // the command instead of cutting the path short.
    Result<std::string> export_to(const std::string& name, const std::string& format = "html",
                                  const ReportOptions& o = options(), std::vector<std::string> keys = {"cardCopy:s-done"})
    {
        return export_task_report(db_, keys, format, (out() / name).string(), o);
    }

    // Bare names of whatever lies in out(), including directories and links that lead nowhere.
    // They are sorted because directory_iterator promises no order, and the tests compare complete
    // lists.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before db_ so that it is also destroyed after it: the database is closed before its
    // directory goes.
    TempDir dir_;
    store::Db db_;
};

// Pins which error wins when a request has several faults. Most of the early cases use the key
// "a", which no stored task has; that they still report the format, locale, length or path shows
// that those checks come before the lookup.
TEST_F(ReportExportTest, ValidationOrder)
{
    std::vector<std::string> many;
    // The keys are all different, so only their number, one above the limit of 5000, can cause the
    // refusal.
    for (int i = 0; i < 5001; ++i)
        many.push_back("k" + std::to_string(i));
    const std::string absolute = (out() / "r.html").string();
    // Applies one change to fresh default options, so a case differs from a valid request in that
    // field alone.
    auto with = [](auto change) {
        auto o = options();
        change(o);
        return o;
    };
    struct Case {
        std::string_view name;
        std::vector<std::string> keys;
        std::string format;
        std::string destination;
        ReportOptions options;
        std::string error;
    };
    const std::string too_many = "请选择不重复的 1–5000 个任务";
    // Two details are easy to miss. The name ".html" has no extension by the rules of
    // std::filesystem, so it is refused like "report". An unknown key is reported ahead of a
    // running task whichever comes first in the list, as the two mixed cases show with their keys
    // in opposite order.
    const std::vector<Case> cases = {
        {"no keys", {}, "html", absolute, options(), too_many},
        {"5001 keys", many, "html", absolute, options(), too_many},
        {"duplicate key", {"a", "b", "a"}, "html", absolute, options(), too_many},
        {"format in capitals", {"a"}, "PDF", absolute, options(), "报告格式必须是 HTML 或 PDF"},
        {"locale case", {"a"}, "html", absolute, options("zh-cn"), "不支持的报告语言"},
        {"title of 8193 bytes", {"a"}, "html", absolute,
         with([](ReportOptions& o) { o.title = std::string(8193, 'x'); }), "报告名称或备注过长"},
        {"note of 3000 Chinese characters", {"a"}, "html", absolute,
         with([](ReportOptions& o) {
             // The optional must hold a string before the loop can append to it. Each character
             // takes three bytes in UTF-8, so 3000 of them make 9000 bytes: above the limit of
             // 8192, although the character count is well below it.
             o.note = "";
             for (int i = 0; i < 3000; ++i)
                 *o.note += "报";
         }),
         "报告名称或备注过长"},
        {".htm for html", {"a"}, "html", (out() / "r.htm").string(), options(), "请选择对应格式的绝对文件路径"},
        {"relative", {"a"}, "html", "out/r.html", options(), "请选择对应格式的绝对文件路径"},
        {"no extension", {"a"}, "html", (out() / "report").string(), options(), "请选择对应格式的绝对文件路径"},
        {"hidden name only", {"a"}, "html", (out() / ".html").string(), options(), "请选择对应格式的绝对文件路径"},
        {"unknown key", {"cardCopy:nope", "cardCopy:s-running"}, "html", absolute, options(),
         "找不到任务结果：cardCopy:nope"},
        {"running task", {"cardCopy:s-running", "cardCopy:nope"}, "html", absolute, options(),
         "找不到任务结果：cardCopy:nope"},
        {"running task alone", {"cardCopy:s-running"}, "html", absolute, options(), "任务尚未结束：cardCopy:s-running"},
        {"parent is a file", {"cardCopy:s-done"}, "html", (dir_ / "catalogue" / "kelvarin.db" / "r.html").string(),
         options(), "报告目录不存在"},
        {"parent missing", {"cardCopy:s-done"}, "html", (out() / "nowhere" / "r.html").string(), options(), "报告目录不存在"},
        {"a parent reached as given", {"cardCopy:s-done"}, "html", (dir_ / "catalogue" / "kelvarin.db").string() + ".html",
         options(), ""},
    };
    for (const auto& c : cases) {
        auto result = export_task_report(db_, c.keys, c.format, c.destination, c.options);
        // An empty error marks the case that must succeed. It writes kelvarin.db.html beside the
        // database: its parent is the catalogue directory, not the database file of the similar
        // case above.
        if (c.error.empty()) {
            EXPECT_OK(result);
            continue;
        }
        EXPECT_EQ(error_text(result), c.error) << c.name;
    }
    // An option of exactly 8192 bytes and an upper-case extension pass.
    auto o = options();
    o.title = std::string(8192, 'x');
    // The format itself must be lower case, as the "PDF" case above shows, while the extension of
    // the file is matched without regard to case.
    EXPECT_OK(export_task_report(db_, {"cardCopy:s-done"}, "pdf", (out() / "upper.PDF").string(), o));
}

TEST_F(ReportExportTest, ExistingEntriesAreNeverReplaced)
{
    write_file(out() / "file.html", "mine");
    std::filesystem::create_directory(out() / "dir.html");
    // The link points at nothing, so a check that follows links would call the name free. The
    // export has to look at the entry itself.
    std::filesystem::create_symlink(out() / "nowhere", out() / "dangling.html");
    for (std::string name : {"file.html", "dir.html", "dangling.html"})
        EXPECT_EQ(error_text(export_to(name)), "报告文件已存在，请选择新文件名") << name;
    EXPECT_EQ(read_file(out() / "file.html"), "mine");
    // The full listing also shows that the three refusals left no temporary file behind.
    EXPECT_EQ(entries(), (std::vector<std::string>{"dangling.html", "dir.html", "file.html"}));
}

TEST_F(ReportExportTest, HtmlPageEscapesTextsAndAnswersTheResolvedPath)
{
    std::filesystem::create_directory(dir_ / "real");
    // The destination is given through a link, while the answer must name the real directory, so
    // the caller gets the path at which the file truly lies.
    std::filesystem::create_directory_symlink(dir_ / "real", out() / "link");
    auto o = options("ja");
    o.title = "R&D <cut> \"one\" it's";
    auto written = export_task_report(db_, {"cardCopy:s-done"}, "html", (out() / "link" / "r.html").string(), o);
    ASSERT_OK(written);
    // The expected path is made canonical as well, since the temporary directory may itself be
    // reached through a link.
    const auto resolved = std::filesystem::canonical(dir_ / "real") / "r.html";
    EXPECT_EQ(*written, resolved.string());

    const auto html = read_file(resolved);
    // rfind with position 0 can match only at the start, so this is a prefix test. The locale "ja"
    // must appear as the language of the page.
    EXPECT_EQ(html.rfind("<!doctype html><html lang=\"ja\"><head><meta charset=\"utf-8\">", 0), 0u);
    // Double quotes are escaped too, but the apostrophe stays as it is.
    EXPECT_NE(html.find("<title>R&amp;D &lt;cut&gt; &quot;one&quot; it's</title>"), std::string::npos);
    EXPECT_NE(html.find("<h1>R&amp;D &lt;cut&gt; &quot;one&quot; it's</h1>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"eyebrow\">タスク記録</span>"), std::string::npos);
    EXPECT_NE(html.find("<h2>保存先 2</h2>"), std::string::npos);
    // Skips the seven characters of the <style> tag, so the difference below is the length of the
    // stylesheet alone. That length is pinned to the byte: any edit of the stylesheet has to
    // change the number here.
    const auto css_start = html.find("<style>") + 7;
    EXPECT_EQ(html.find("</style>") - css_start, 2354u);
    EXPECT_EQ(html.substr(html.size() - 14), "</body></html>");
}

// Twelve tasks in one export are enough to need at least three pages, which lets the test look at
// the first page and at a following one separately.
TEST_F(ReportExportTest, PdfPagesReadAsTheDocument)
{
    std::vector<std::string> keys;
    for (int i = 0; i < 12; ++i) {
        add("bulk-" + std::to_string(i), "done");
        keys.push_back("cardCopy:bulk-" + std::to_string(i));
    }
    auto written = export_to("many.pdf", "pdf", options("zh-CN"), keys);
    ASSERT_OK(written);
    const auto info = tool_output("pdfinfo '" + *written + "'");
    // Starts just behind the six characters of "Pages:"; stoi skips the padding and stops at the
    // end of the number.
    const int pages = std::stoi(info.substr(info.find("Pages:") + 6));
    EXPECT_GE(pages, 3);
    // The options -f and -l limit the text to one page, and the final dash sends it to standard
    // output, where tool_output reads it.
    const auto first = tool_output("pdftotext -f 1 -l 1 '" + *written + "' -");
    EXPECT_NE(first.find("报告信息"), std::string::npos) << first;
    EXPECT_NE(first.find("Harbour <Film> & Co · 任务报告"), std::string::npos) << first;
    const auto second = tool_output("pdftotext -f 2 -l 2 '" + *written + "' -");
    EXPECT_NE(second.find("相机卡拷贝 · bulk-"), std::string::npos) << second;   // the running header
    EXPECT_EQ(entries(), (std::vector<std::string>{"many.pdf"}));
}

// Makes the first write or fsync of an export fail. An interrupted write must be tried again and
// succeed; a full disk or a failed flush must be reported and cleaned up after.
TEST_F(ReportExportTest, NoTemporaryFileIsLeftOnAnyPath)
{
    struct Case {
        std::string_view name;
        Sys call;
        int errnum;
        std::string error;   // "" = written
    };
    const Case cases[] = {
        {"write interrupted", Sys::write, EINTR, ""},
        {"disk full", Sys::write, ENOSPC, "No space left on device"},
        {"flush fails", Sys::fsync, EIO, "Input/output error"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "r" + std::to_string(n++) + ".html";
        {
            // The faults live only in this inner block, so the directory is listed with the system
            // calls back to normal.
            SyscallFaults faults;
            faults.fail_nth(c.call, 1, c.errnum);
            auto result = export_to(name);
            if (c.error.empty()) {
                EXPECT_OK(result);
            } else {
                EXPECT_NE(error_text(result).find(c.error), std::string::npos) << c.name << ": " << error_text(result);
            }
        }
        for (const auto& entry : entries())
            EXPECT_EQ(entry.find(".kelvarin-report-"), std::string::npos) << c.name;
    }
    // Only the interrupted case was written, as r0.html; r1.html and r2.html failed and must not
    // exist even in part.
    EXPECT_EQ(entries(), (std::vector<std::string>{"r0.html"}));

    // The explicit length of 10 keeps the NUL and what follows it. Built from the bare literal,
    // the string would end after "nul" and test something else.
    auto bad_nul = export_to(std::string("nul\0x.html", 10), "html");
    EXPECT_EQ(error_text(bad_nul), "报告路径含有空字符");
    EXPECT_EQ(entries(), (std::vector<std::string>{"r0.html"}));
}

// Walks through the ways a finished temporary file gets its final name: a rename that refuses to
// replace, then a hard link, then an error. Each block has its own SyscallFaults, so "the first
// call" means the first one of that block's export.
TEST_F(ReportExportTest, PublishRoads)
{
    {   // A file created by someone else after the checks stays theirs.
        SyscallFaults faults;
        // The hook runs right before the rename, when the earlier check for an existing file has
        // already passed. Only the rename's own refusal to replace can protect the other file now.
        faults.before_nth(Sys::renameat2, 1, [&] { write_file(out() / "raced.html", "theirs"); });
        auto result = export_to("raced.html");
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().os_error(), EEXIST);
        EXPECT_EQ(read_file(out() / "raced.html"), "theirs");
    }
    {   // No no-replace rename, but hard links: published by link.
        SyscallFaults faults;
        faults.fail_nth(Sys::renameat2, 1, EINVAL);
        EXPECT_OK(export_to("linked.html"));
    }
    {   // Neither: the marker, and nothing new in the directory.
        SyscallFaults faults;
        faults.fail_nth(Sys::renameat2, 1, EINVAL);
        faults.fail_nth(Sys::linkat, 1, EPERM);
        EXPECT_EQ(error_text(export_to("never.html")), "[KELVARIN_REPORT_ATOMIC_UNSUPPORTED]");
    }
    {   // A refused link on a volume that can rename is a plain file error, not the marker.
        SyscallFaults faults;
        faults.fail_nth(Sys::renameat2, 1, EXDEV);
        faults.fail_nth(Sys::linkat, 1, EPERM);
        auto result = export_to("refused.html");
        ASSERT_TRUE(result.is_error());
        // EPERM is injected only at the link, so seeing it proves that the link was tried after
        // the rename failed with EXDEV. The same EPERM after EINVAL gives the marker instead: the
        // rename's error decides which answer is given.
        EXPECT_EQ(result.error().os_error(), EPERM);
    }
    {   // The directory is flushed after the file, so the new name is durable when answered.
        SyscallFaults faults;
        EXPECT_OK(export_to("durable.html"));
        EXPECT_EQ(faults.count(Sys::fsync), 2);
    }
    // The names never.html and refused.html are absent, and so is any temporary file from the five
    // exports.
    EXPECT_EQ(entries(), (std::vector<std::string>{"durable.html", "linked.html", "raced.html"}));
}

}  // namespace
}  // namespace kelvarin::commands
