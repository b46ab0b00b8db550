// A quit asked in the moment a task ends. Held by the program once a card copy, a file copy or a
// local archive has stored its end (and let go of its project) but before the list shows that end,
// the program is sent SIGTERM: the task counts as ended, so the quit is honoured and the program
// exits with status 0 while the task's thread is still held. A quit refused there would be lost,
// with no page to confirm it. Held a moment earlier, once the task's work has returned and before
// its end is stored, the quit waits for that end and is honoured once it is stored.

#include "start_refusal_texts.hpp"
#include "support/card_copy_program.hpp"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using core::Json;
namespace fs = std::filesystem;

namespace {

// Starts the task that the case holds at its end; answers its id ("" and a test failure when refused).
using StartTask = std::function<std::string(CardCopyProgram&, const std::string& project)>;

std::string start_card_copy(CardCopyProgram& program, const std::string& project)
{
    return program.start_copy(program.request(project));
}

std::string start_file_copy(CardCopyProgram& program, const std::string&)
{
    const auto source = program.base() / "footage";
    CardCopyProgram::put(source / "A001.MOV", "moving pictures");
    CardCopyProgram::put(source / "A002.MOV", "more moving pictures");
    const auto destination = program.work() / "copies";
    fs::create_directories(destination);
    auto planned = program.invoke("plan_file_copy", {{"req",
                                                      {{"sources", {source.string()}},
                                                       {"destinations", {destination.string()}},
                                                       {"verify", "quick"}}}});
    EXPECT_EQ(planned.status, 200) << planned.body;
    EXPECT_TRUE(planned.body["blockers"].empty()) << planned.body;
    auto started = program.invoke("start_file_copy", {{"previewId", planned.body["previewId"]}});
    EXPECT_EQ(started.status, 200) << started.body;
    return started.status == 200 ? started.body.get<std::string>() : std::string();
}

std::string start_archive(CardCopyProgram& program, const std::string& project)
{
    // The archive takes the project's copied footage; the copy before it passes no held point.
    const auto copy = program.start_copy(program.request(project));
    EXPECT_EQ(program.wait_until_finished(copy), "done");
    auto archive = program.invoke("start_archive",
                                  {{"req", {{"projectId", project}, {"targetDir", program.backup_disk().string()}}}});
    EXPECT_EQ(archive.status, 200) << archive.body;
    return archive.status == 200 ? archive.body.get<std::string>() : std::string();
}

struct QuitCase {
    const char* point;   // where the task has stored its end and not yet shown it
    StartTask start;
};

const QuitCase kQuitCases[] = {
    {"card-copy-let-go", start_card_copy},
    {"transfer-let-go", start_file_copy},
    {"archive-let-go", start_archive},
};

TEST(QuitAtTaskEnd, ASigtermOnceATaskStoredItsEndEndsTheProgram)
{
    for (const auto& c : kQuitCases) {
        SCOPED_TRACE(c.point);
        CardCopyProgram program;
        program.put_photos(5);
        const auto hold = program.base() / "hold";
        write_file(hold, "");
        ASSERT_TRUE(program.start({std::string("KELVARIN_TEST_POINT=") + c.point,
                                   "KELVARIN_TEST_POINT_RELEASE=" + hold.string()}));
        const auto project = program.create_project("收工");
        ASSERT_FALSE(project.empty());
        ASSERT_FALSE(c.start(program, project).empty());
        ASSERT_TRUE(program.process().wait_for_test_point(std::string(c.point) + " 1")) << program.process().errors();

        // The task's thread stays held: only a quit honoured now ends the program.
        EXPECT_EQ(program.process().stop(SIGTERM), 0) << program.process().errors();
        fs::remove(hold);
    }
}

// A task held once its work has returned and before its end is stored, with how its stored end reads.
struct EndingCase {
    const char* point;        // where the task has only its end left to store
    const char* held_before;  // a point held first, to bring the task to an end of the case's kind
    StartTask start;
    // Run while the task is held at `held_before`: what makes it end as the case wants.
    std::function<void(CardCopyProgram&, const std::string& project)> steer;
    std::function<std::string(CardCopyProgram&, const std::string& id)> stored_state;
    const char* end;          // the state its stored end says
};

std::string transfer_state(CardCopyProgram& program, const std::string& id)
{
    const auto rows = program.query("SELECT json_extract(record_json, '$.snapshot.state') FROM transfer_tasks WHERE id = '" + id + "'");
    return rows.empty() ? std::string() : rows.front();
}

std::string archive_state(CardCopyProgram& program, const std::string& id)
{
    const auto rows = program.query("SELECT state FROM archive_attempts WHERE id = '" + id + "'");
    return rows.empty() ? std::string() : rows.front();
}

// The archive's folder taken away as its copy starts (the card copy before it is the first copy
// run): the archive fails, a failed archive being one that stores its end after its worker returned.
void remove_archive_folder(CardCopyProgram& program, const std::string& project)
{
    const fs::path root = program.query("SELECT root_path FROM projects WHERE id = '" + project + "'").at(0);
    fs::remove_all(program.backup_disk() / root.filename());
}

const EndingCase kEndingCases[] = {
    {"card-copy-work-returned", nullptr, start_card_copy, nullptr,
     [](CardCopyProgram& program, const std::string& id) { return program.session_value(id, "status"); }, "done"},
    {"transfer-work-returned", nullptr, start_file_copy, nullptr, transfer_state, "done"},
    {"archive-work-returned", "copy-run-starting 2", start_archive, remove_archive_folder, archive_state, "failed"},
};

TEST(QuitAtTaskEnd, ASigtermWhileATaskStoresItsEndEndsTheProgramWithTheEndStored)
{
    for (const auto& c : kEndingCases) {
        SCOPED_TRACE(c.point);
        CardCopyProgram program;
        program.put_photos(5);
        const auto hold = program.base() / "hold";
        const std::string held = std::string(c.point) + " 1";
        write_file(hold, c.held_before ? std::string(c.held_before) + "\n" + held + "\n" : held + "\n");
        std::string points = std::string("KELVARIN_TEST_POINT=") + c.point + ":1";
        if (c.held_before) {
            std::string before(c.held_before);
            points += "," + before.replace(before.rfind(' '), 1, ":");
        }
        ASSERT_TRUE(program.start({points, "KELVARIN_TEST_POINT_RELEASE=" + hold.string()}));
        const auto project = program.create_project("收工");
        ASSERT_FALSE(project.empty());
        const auto id = c.start(program, project);
        ASSERT_FALSE(id.empty());
        if (c.held_before) {
            ASSERT_TRUE(program.process().wait_for_test_point(c.held_before)) << program.process().errors();
            c.steer(program, project);
            write_file(hold, held + "\n");
        }
        ASSERT_TRUE(program.process().wait_for_test_point(held)) << program.process().errors();

        // The task has nothing left but to store its end: the quit waits for it instead of refusing.
        ASSERT_TRUE(program.process().send_signal(SIGTERM));
        ASSERT_TRUE(program.process().wait_for_test_point("task-ends-awaited")) << program.process().output();
        fs::remove(hold);
        EXPECT_EQ(program.process().wait(), 0) << program.process().errors();
        EXPECT_EQ(c.stored_state(program, id), c.end);
        EXPECT_EQ(program.process().output().find(quit_refused_notice("zh-CN", false)), std::string::npos)
            << program.process().output();
    }
}

}  // namespace
