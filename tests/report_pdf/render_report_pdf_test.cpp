/*
 * Renders reports to PDF through the C entry point and reads the results back with poppler's
 * pdfinfo and pdftotext, which have to be installed. Helpers build the JSON document and its
 * sections; the fixture's render opens a new file, passes its descriptor to the renderer and keeps
 * the path for later checks. Assertions are made on extracted text, page counts and word
 * positions, not on PDF bytes. A failed tool run shows up as empty output, and from there as a
 * page count of -1.
 */
#include "kelvarin_report_pdf.h"
#include "support/test_support.hpp"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvarin::report_pdf {
namespace {

using nlohmann::ordered_json;
using testing::TempDir;

// Output of a poppler tool on the rendered file; the tests read the PDF as a reader would.
std::string tool_output(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    // fread returns 0 at the end of the output and on a read error, and both end the loop; what
    // was read before is kept.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

int page_count(const std::filesystem::path& pdf)
{
    auto info = tool_output("pdfinfo '" + pdf.string() + "'");
    auto at = info.find("Pages:");
    // Skips the six characters of "Pages:"; stoi passes over the padding before the number and
    // stops after its digits.
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

std::string page_text(const std::filesystem::path& pdf, int page)
{
    // First and last page are the same, so one page is extracted; the final "-" sends the text to
    // standard output. The path is in single quotes and must not contain one itself.
    return tool_output("pdftotext -layout -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" +
                       pdf.string() + "' -");
}

ordered_json document(ordered_json sections)
{
    return {{"title", "Harbour Film · 任务报告"}, {"subtitle", "Generated from task records"},
            {"sections", std::move(sections)}, {"footer", "Verification reflects task time only."}};
}

ordered_json section(std::string heading, int rows)
{
    // Made an array explicitly: with 0 rows a default value would be null, not an empty list.
    ordered_json list = ordered_json::array();
    for (int i = 1; i <= rows; ++i)
        list.push_back({{"key", "Row " + std::to_string(i)}, {"value", "value " + std::to_string(i)}});
    return {{"heading", std::move(heading)}, {"rows", std::move(list)}};
}

class RenderReportPdf : public ::testing::Test {
protected:
    std::int32_t render(const std::string& json, const char* name = "report.pdf")
    {
        path_ = dir_ / name;
        // O_EXCL refuses an existing file, so a test that renders more than once needs a new name
        // each time. The descriptor is opened and closed here, so the renderer must leave it open.
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        auto status = kelvarin_render_report_pdf(json.c_str(), fd);
        ::close(fd);
        return status;
    }

    TempDir dir_;
    std::filesystem::path path_;
};

TEST_F(RenderReportPdf, BadInputsAnswerTheirStatusAndWriteNothing)
{
    struct Case {
        std::string_view name;
        std::string json;
        std::int32_t status;
    };
    // The status tells how deep the fault lies: in the document itself, in a section, or in a row.
    // The bad UTF-8 case is an ordinary literal, because in a raw string \xff would be four
    // characters and not one byte.
    const Case cases[] = {
        {"array", "[1,2]", KELVARIN_PDF_BAD_INPUT},
        {"no footer", R"({"title":"t","subtitle":"s","sections":[]})", KELVARIN_PDF_BAD_INPUT},
        {"not json", "{", KELVARIN_PDF_BAD_INPUT},
        {"bad utf-8", "{\"title\":\"\xff\",\"subtitle\":\"s\",\"sections\":[],\"footer\":\"f\"}", KELVARIN_PDF_BAD_INPUT},
        {"title a number", R"({"title":1,"subtitle":"s","sections":[],"footer":"f"})", KELVARIN_PDF_BAD_INPUT},
        {"section without rows", R"({"title":"t","subtitle":"s","sections":[{"heading":"h"}],"footer":"f"})",
         KELVARIN_PDF_BAD_SECTION},
        {"value a number",
         R"({"title":"t","subtitle":"s","sections":[{"heading":"h","rows":[{"key":"k","value":3}]}],"footer":"f"})",
         KELVARIN_PDF_BAD_ROW},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives bad0.pdf, bad1.pdf and so on, as render cannot reuse a file.
        EXPECT_EQ(render(c.json, ("bad" + std::to_string(n++) + ".pdf").c_str()), c.status) << c.name;
        // The file was created empty by render, so size 0 shows that the input was checked before
        // anything was written.
        EXPECT_EQ(std::filesystem::file_size(path_), 0u) << c.name;
    }
    // One argument is wrong at a time: here the descriptor is valid and the text null, below the
    // document is good and the descriptor negative.
    EXPECT_EQ(kelvarin_render_report_pdf(nullptr, 1), KELVARIN_PDF_BAD_INPUT);
    EXPECT_EQ(kelvarin_render_report_pdf(document(ordered_json::array()).dump().c_str(), -1), KELVARIN_PDF_BAD_INPUT);
}

TEST_F(RenderReportPdf, EmptyDocumentIsOnePageWithBrandTitleFooterAndNumber)
{
    ASSERT_EQ(render(document(ordered_json::array()).dump()), KELVARIN_PDF_OK);
    ASSERT_EQ(page_count(path_), 1);
    auto text = page_text(path_, 1);
    for (std::string_view expected : {"凯林", "KELVARIN", "Harbour Film · 任务报告", "Generated from task records",
                                      "Verification reflects task time only.", "1"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

TEST_F(RenderReportPdf, LongDocumentsCarryARunningHeaderCutTo42Characters)
{
    const std::string long_heading = "Destination 1 with a heading of fifty characters!";   // 49 + 1 below
    ASSERT_EQ(long_heading.size() + 1, 50u);
    auto sections = ordered_json::array();
    sections.push_back(section("Report information", 3));
    // The X makes the heading 50 characters long, and 120 rows push the section well past page 1.
    sections.push_back(section(long_heading + "X", 120));
    sections.push_back(section("Empty section", 0));
    ASSERT_EQ(render(document(sections).dump()), KELVARIN_PDF_OK);

    const int pages = page_count(path_);
    ASSERT_GE(pages, 3);
    EXPECT_EQ(page_text(path_, 1).find("Destination 1 with a heading of fifty cha\n"), std::string::npos);
    auto second = page_text(path_, 2);
    EXPECT_NE(second.find(long_heading.substr(0, 42)), std::string::npos) << second;
    // The first 42 characters end in "fifty char"; finding them without the 43rd, "a", shows that
    // the header was cut there. The full heading is on page 1, so it cannot upset this check.
    EXPECT_EQ(second.find(long_heading.substr(0, 43)), std::string::npos) << second;
    EXPECT_NE(page_text(path_, 3).find("3"), std::string::npos);
    // The empty section still shows its heading, and the footer closes the last page.
    auto last = page_text(path_, pages);
    EXPECT_NE(last.find("Empty section"), std::string::npos);
    EXPECT_NE(last.find("Verification reflects task time only."), std::string::npos);
}

TEST_F(RenderReportPdf, TheHeaderNamesTheSectionInForceAtThePageTopAndNumbersSitOnTheMargin)
{
    auto sections = ordered_json::array();
    sections.push_back(section("Alpha section", 45));   // runs over onto page 2
    sections.push_back(section("Beta section", 100));   // starts on page 2 below its top
    ASSERT_EQ(render(document(sections).dump()), KELVARIN_PDF_OK);
    ASSERT_GE(page_count(path_), 3);

    auto second = page_text(path_, 2);
    // The running header is the first text on the page, so leading blanks and empty lines are
    // skipped and the first line is cut out.
    auto first_line = second.substr(second.find_first_not_of(" \n"));
    first_line = first_line.substr(0, first_line.find('\n'));
    EXPECT_NE(first_line.find("Alpha section"), std::string::npos) << second;
    EXPECT_NE(second.find("Beta section"), std::string::npos);

    // The third page's number starts at the right margin line, 52 points from the page edge.
    auto boxes = tool_output("pdftotext -bbox -f 3 -l 3 '" + path_.string() + "' -");
    // The closing tag is part of the search, so the number has to be a word ending in 3 right
    // after the bracket; a value such as 43 does not match.
    auto word = boxes.find(">3</word>");
    ASSERT_NE(word, std::string::npos) << boxes;
    // Goes back from the number to the start of its own tag. The prefix searched for is 12
    // characters long, so tag + 12 is the first digit of xMin, and stod stops at the closing
    // quote.
    auto tag = boxes.rfind("<word xMin=\"", word);
    const double x = std::stod(boxes.substr(tag + 12));
    // The page is 595.28 points wide, which puts the margin line at 543.28; the tolerance allows
    // for small offsets in the reported box.
    EXPECT_NEAR(x, 595.28 - 52, 0.6);
}

TEST_F(RenderReportPdf, RowsWithoutKeyShowTheValueAlone)
{
    auto sections = ordered_json::array();
    // The key is present but empty, which is a valid row; a row whose value has the wrong type is
    // refused as a bad row.
    sections.push_back({{"heading", "Record notes"}, {"rows", {{{"key", ""}, {"value", "only the value"}}}}});
    ASSERT_EQ(render(document(sections).dump()), KELVARIN_PDF_OK);
    EXPECT_NE(page_text(path_, 1).find("only the value"), std::string::npos);
}

// Does not use render, which opens for writing. The file is created first because O_RDONLY without
// O_CREAT needs it to exist, and the document is valid, so writing is the only step that can fail.
TEST_F(RenderReportPdf, AReadOnlyDescriptorFailsTheWrite)
{
    path_ = dir_ / "read-only.pdf";
    testing::write_file(path_, "");
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kelvarin_render_report_pdf(document(ordered_json::array()).dump().c_str(), fd), KELVARIN_PDF_WRITE_FAILED);
    ::close(fd);
}

}  // namespace
}  // namespace kelvarin::report_pdf
