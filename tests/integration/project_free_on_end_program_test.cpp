// A task lets go of its project before the page can see that it ended. Held by the program once it
// has stored its end and let go, a card copy, a local archive and an asset import each still show
// as under way, with no event saying otherwise, and the next step the user takes on the project is
// accepted already: an archive after the card copy, the recycle bin after the archive, completion
// after the import. Let go on, each shows its end, done.

#include "support/card_copy_program.hpp"
#include "support/page_events.hpp"

#include <gtest/gtest.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using core::Json;
namespace fs = std::filesystem;

namespace {

bool ended(const Json& snapshot)
{
    const auto state = snapshot.value("state", "");
    return state == "done" || state == "failed" || state == "cancelled" || state == "interrupted";
}

// The payload of the first `event` of task `id` that says it ended; waits for as many of the
// page's events as it takes (null when none came within the page's patience).
Json wait_for_end(PageEvents& events, std::string_view event, const std::string& id)
{
    for (std::size_t count = 1;; ++count) {
        const auto received = events.wait_for(event, count);
        if (received.size() < count)
            return nullptr;
        if (received.back().value("id", "") == id && ended(received.back()))
            return received.back();
    }
}

class ProjectFreeOnEndProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_.put_photos(30);
        write_file(hold_, "");
        ASSERT_TRUE(program_.start({"KELVARIN_TEST_POINT=card-copy-let-go,archive-let-go,transfer-let-go",
                                    "KELVARIN_TEST_POINT_RELEASE=" + hold_.string()}));
        events_.emplace(program_.page().page());
    }

    void TearDown() override
    {
        fs::remove(hold_);
        events_.reset();
        program_.invoke("confirm_close");
        EXPECT_EQ(program_.process().wait(), 0) << program_.process().errors();
    }

    // Task `id` is held at `point`, where it has let go of its project: neither its list command
    // `listed` nor an `event` shows it ended.
    void expect_held_unshown(const std::string& point, std::string_view listed, std::string_view event,
                             const std::string& id)
    {
        ASSERT_TRUE(program_.process().wait_for_test_point(point + " 1")) << program_.process().errors();
        const auto list = program_.invoke(listed);
        ASSERT_EQ(list.status, 200) << list.body;
        for (const auto& snapshot : list.body)
            EXPECT_FALSE(snapshot.value("id", "") == id && ended(snapshot)) << snapshot;
        for (const auto& snapshot : events_->received(event))
            EXPECT_FALSE(snapshot.value("id", "") == id && ended(snapshot)) << snapshot;
    }

    // Lets the held tasks go on; each of `ends` (event, task id) then says it ended done.
    void expect_done_once_let_go(const std::vector<std::pair<std::string_view, std::string>>& ends)
    {
        fs::remove(hold_);
        for (const auto& [event, id] : ends) {
            const auto end = wait_for_end(*events_, event, id);
            ASSERT_FALSE(end.is_null()) << id << ": " << program_.process().errors();
            EXPECT_EQ(end.value("state", ""), "done") << end;
        }
    }

    CardCopyProgram program_;
    fs::path hold_ = program_.base() / "hold";
    std::optional<PageEvents> events_;
};

TEST_F(ProjectFreeOnEndProgram, TheNextStepOnAFinishedTaskIsAcceptedBeforeItsEndIsShown)
{
    const auto project = program_.create_project("收工");
    ASSERT_FALSE(project.empty());
    const auto copy = program_.start_copy(program_.request(project));
    ASSERT_FALSE(copy.empty());
    ASSERT_NO_FATAL_FAILURE(expect_held_unshown("card-copy-let-go", "list_tasks", "task://state", copy));
    auto archive = program_.invoke("start_archive",
                                   {{"req", {{"projectId", project}, {"targetDir", program_.backup_disk().string()}}}});
    ASSERT_EQ(archive.status, 200) << archive.body;
    const auto archive_id = archive.body.get<std::string>();
    ASSERT_NO_FATAL_FAILURE(expect_held_unshown("archive-let-go", "list_archive_tasks", "archive://state", archive_id));
    auto trashed = program_.invoke("trash_project", {{"id", project}});
    EXPECT_EQ(trashed.status, 200) << trashed.body;
    ASSERT_NO_FATAL_FAILURE(expect_done_once_let_go({{"task://state", copy}, {"archive://state", archive_id}}));

    // An import runs on the task worker, which the held copy kept: it starts once the copy went on.
    write_file(hold_, "");
    const auto other = program_.create_project("素材");
    ASSERT_FALSE(other.empty());
    program_.put(program_.base() / "assets" / "logo" / "mark.png", "mark");
    auto planned = program_.invoke("plan_asset_import", {{"req",
                                                          {{"projectId", other},
                                                           {"sources", {(program_.base() / "assets" / "logo").string()}},
                                                           {"destinations", Json::array()},
                                                           {"verify", "quick"}}}});
    ASSERT_EQ(planned.status, 200) << planned.body;
    ASSERT_TRUE(planned.body["blockers"].empty()) << planned.body;
    auto imported = program_.invoke("start_asset_import", {{"previewId", planned.body["previewId"]}});
    ASSERT_EQ(imported.status, 200) << imported.body;
    const auto import_id = imported.body.get<std::string>();
    ASSERT_NO_FATAL_FAILURE(expect_held_unshown("transfer-let-go", "list_transfer_tasks", "transfer://state", import_id));
    auto completed = program_.invoke("complete_project", {{"id", other}});
    EXPECT_EQ(completed.status, 200) << completed.body;
    ASSERT_NO_FATAL_FAILURE(expect_done_once_let_go({{"transfer://state", import_id}}));
}

}  // namespace
