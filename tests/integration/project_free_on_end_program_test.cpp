// A task lets go of its project before the page hears that it ended: the next step the user takes
// on the finished task, asked the moment its end arrives, is never refused over the task itself. A
// card copy's end lets the project be archived, the archive's end lets it go to the recycle bin,
// and an asset import's end lets its project be completed.

#include "support/card_copy_program.hpp"
#include "support/page_events.hpp"

#include <gtest/gtest.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using core::Json;
namespace fs = std::filesystem;

namespace {

// The payload of the first `event` of task `id` in one of `ends`; waits for as many of the page's
// events as it takes (null when none came within the page's patience).
Json wait_for_end(PageEvents& events, std::string_view event, const std::string& id,
                  std::initializer_list<std::string_view> ends)
{
    for (std::size_t count = 1;; ++count) {
        const auto received = events.wait_for(event, count);
        if (received.size() < count)
            return nullptr;
        const auto& last = received.back();
        if (last.value("id", "") != id)
            continue;
        for (auto end : ends)
            if (last.value("state", "") == end)
                return last;
    }
}

TEST(ProjectFreeOnEndProgram, TheNextStepOnAFinishedTaskIsAcceptedOnItsEndEvent)
{
    CardCopyProgram program;
    program.put_photos(30);
    ASSERT_TRUE(program.start());
    PageEvents events(program.page().page());

    const auto project = program.create_project("收工");
    ASSERT_FALSE(project.empty());
    const auto copy = program.start_copy(program.request(project));
    ASSERT_FALSE(copy.empty());
    const auto copied = wait_for_end(events, "task://state", copy, {"done", "failed", "cancelled"});
    ASSERT_FALSE(copied.is_null()) << program.process().errors();
    ASSERT_EQ(copied.value("state", ""), "done") << copied;
    auto archive = program.invoke("start_archive",
                                  {{"req", {{"projectId", project}, {"targetDir", program.backup_disk().string()}}}});
    ASSERT_EQ(archive.status, 200) << archive.body;

    const auto archived = wait_for_end(events, "archive://state", archive.body.get<std::string>(), {"done", "failed", "cancelled"});
    ASSERT_FALSE(archived.is_null()) << program.process().errors();
    ASSERT_EQ(archived.value("state", ""), "done") << archived;
    auto trashed = program.invoke("trash_project", {{"id", project}});
    EXPECT_EQ(trashed.status, 200) << trashed.body;

    const auto other = program.create_project("素材");
    ASSERT_FALSE(other.empty());
    program.put(program.base() / "assets" / "logo" / "mark.png", "mark");
    auto planned = program.invoke("plan_asset_import", {{"req",
                                                         {{"projectId", other},
                                                          {"sources", {(program.base() / "assets" / "logo").string()}},
                                                          {"destinations", Json::array()},
                                                          {"verify", "quick"}}}});
    ASSERT_EQ(planned.status, 200) << planned.body;
    ASSERT_TRUE(planned.body["blockers"].empty()) << planned.body;
    auto imported = program.invoke("start_asset_import", {{"previewId", planned.body["previewId"]}});
    ASSERT_EQ(imported.status, 200) << imported.body;
    const auto import_end =
        wait_for_end(events, "transfer://state", imported.body.get<std::string>(), {"done", "failed", "cancelled"});
    ASSERT_FALSE(import_end.is_null()) << program.process().errors();
    ASSERT_EQ(import_end.value("state", ""), "done") << import_end;
    auto completed = program.invoke("complete_project", {{"id", other}});
    EXPECT_EQ(completed.status, 200) << completed.body;

    program.invoke("confirm_close");
    EXPECT_EQ(program.process().wait(), 0) << program.process().errors();
}

}  // namespace
