// Runs whose destination stops answering in the middle of a write (a FUSE daemon that stops
// itself inside the write, as a share's server or a failing disk does): the task names the disk
// or share it waits on, a cancel ends it while the write is still stuck, and the program quits so
// that a new start starts, although the stuck thread keeps the old process until the disk answers.

#include "support/bridge_client.hpp"
#include "support/card_copy_program.hpp"
#include "support/disk_tree.hpp"
#include "support/stalling_share.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace stalled_run {
namespace {

// The task names the stuck storage within this long of the stall, and a cancel ends it within
// `kStalledCancelLimit`: the wrangler at the cart must not wonder whether anything still happens.
constexpr auto kNamedLimit = std::chrono::seconds(10);
constexpr auto kStalledCancelLimit = std::chrono::seconds(10);

// The entry with `id` of a listing command's answer (an empty object when it is not there).
Json listed(BridgeSession& page, std::string_view command, const std::string& id)
{
    auto answer = page.invoke(command);
    if (answer.status != 200)
        return Json::object();
    for (const auto& entry : answer.body)
        if (entry.value("id", "") == id)
            return entry;
    return Json::object();
}

// Follows a run stuck on the share from the page: it must name the share, end on a cancel, and
// let the program quit so that a new start comes up.
class StalledRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!share_.mount.ready())
            GTEST_SKIP() << share_.mount.why_not();
        fs::create_directories(work_);
        tree_.add_disk("sda", 8, 0, kSataBus);
        tree_.add_partition("sda", "sda1", 8, 1, "work-volume");
        tree_.add_mount("/", 8, 1, "ext4", "/dev/sda1");
        share_.show_as_usb_disk(tree_);
        start();
    }

    // A test that fails while the share is stopped still ends: its programs can end once it answers.
    void TearDown() override { share_.mount.resume(); }

    void start()
    {
        page_.reset();
        program_ = std::make_unique<ProgramProcess>(
            base_ / "home", std::vector<std::string>{"--headless"},
            std::vector<std::string>{"KELVARIN_TEST_DISK_FACTS_ROOT=" + tree_.root().string()});
        auto address = program_->wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program_->output() << program_->errors();
        page_.emplace(address);
    }

    // Waits for the run to stall inside its write, then checks what the page sees of it:
    // `list` names the share while the run waits, and `cancel` ends it.
    void follow_stalled_run(std::string_view list, std::string_view cancel, const std::string& id)
    {
        ASSERT_TRUE(share_.mount.wait_until_stopped(std::chrono::seconds(120))) << "the run never wrote to the share";
        Json run;
        EXPECT_TRUE(eventually(
            [&] {
                run = listed(*page_, list, id);
                return text_of(run, "message").find("没有响应") != std::string::npos;
            },
            kNamedLimit))
            << "the run does not say that the share stopped answering: " << run.dump();
        EXPECT_NE(text_of(run, "message").find(share_.mount.path().string()), std::string::npos) << run.dump();

        ASSERT_EQ(page_->invoke(cancel, {{"id", id}}).status, 200);
        EXPECT_TRUE(eventually(
            [&] {
                run = listed(*page_, list, id);
                return text_of(run, "state") == "cancelled";
            },
            kStalledCancelLimit))
            << "the cancel did not end the run while its write is stuck: " << run.dump();
        EXPECT_NE(text_of(run, "message").find(share_.mount.path().string()), std::string::npos) << run.dump();
    }

    // Quits while the stuck write keeps the process, and starts again beside it.
    void quit_and_start_again()
    {
        page_->invoke("confirm_close");
        auto old = std::move(program_);
        start();
        EXPECT_EQ(page_->invoke("list_presets").status, 200);
        page_.reset();
        EXPECT_EQ(program_->stop(SIGTERM), 0) << program_->errors();
        share_.mount.resume();
        EXPECT_EQ(old->wait(), 0) << old->errors();
    }

    TempDir root_;
    StallingShare share_{root_.path(), "copy-partials"};
    fs::path base_ = fs::canonical(root_.path());
    fs::path work_ = base_ / "work";
    DiskTree tree_{base_ / "facts"};
    std::unique_ptr<ProgramProcess> program_;
    std::optional<BridgeSession> page_;
};

TEST_F(StalledRun, ALocalArchiveWhoseDiskStopsAnsweringSaysSoCancelsAndTheProgramStartsAgain)
{
    auto created = create_photo_project(*page_, "夜景", work_);
    ASSERT_EQ(created.status, 200) << created.body;
    write_file_creating_folders(fs::path(created.body.value("rootPath", "")) / "clip.mov", std::string(64 * 1024, 'c'));

    share_.mount.arm_stall();
    auto started = page_->invoke(
        "start_archive", {{"req", {{"projectId", created.body["id"]}, {"targetDir", share_.folder("归档").string()}}}});
    ASSERT_EQ(started.status, 200) << started.body;
    follow_stalled_run("list_archive_tasks", "cancel_archive", started.body.get<std::string>());
    quit_and_start_again();
}

TEST_F(StalledRun, AFileCopyWhoseDestinationStopsAnsweringSaysSoCancelsAndTheProgramStartsAgain)
{
    const auto source = base_ / "source";
    write_file_creating_folders(source / "clip.mov", std::string(64 * 1024, 'c'));
    auto planned = page_->invoke("plan_file_copy", {{"req",
                                                     {{"sources", {source.string()}},
                                                      {"destinations", {share_.folder("拷贝").string()}},
                                                      {"verify", "quick"}}}});
    ASSERT_EQ(planned.status, 200) << planned.body;
    ASSERT_TRUE(planned.body["blockers"].empty()) << planned.body["blockers"];

    share_.mount.arm_stall();
    auto started = page_->invoke("start_file_copy", {{"previewId", planned.body["previewId"]}});
    ASSERT_EQ(started.status, 200) << started.body;
    follow_stalled_run("list_transfer_tasks", "cancel_transfer_task", started.body.get<std::string>());
    quit_and_start_again();
}

// Lets a stopped share answer again when it goes out of scope.
struct ResumeAtEnd {
    StoppableMount& mount;
    ~ResumeAtEnd() { mount.resume(); }
};

// The card-copy task `id` as `list_tasks` shows it.
Json listed_task(CardCopyProgram& program, const std::string& id)
{
    auto listed = program.invoke("list_tasks");
    if (listed.status != 200)
        return Json::object();
    for (const auto& task : listed.body)
        if (task.value("id", "") == id)
            return task;
    return Json::object();
}

TEST(StalledCardCopy, ABackupThatStopsAnsweringIsNamedTheCopyCancelsAndTheProgramStartsAgain)
{
    CardCopyProgram program;
    // Declared after the program, so ended first: a failing test resumes the share before it ends the program.
    TempDir root;
    StallingShare share(root.path(), "copy-partials");
    if (!share.mount.ready())
        GTEST_SKIP() << share.mount.why_not();
    share.show_as_usb_disk(program.disks());
    program.put_photos(4);
    ASSERT_TRUE(program.start()) << program.process().errors();
    auto project = program.create_project("夜景");
    auto request = program.request(project);
    request["backupDir"] = share.folder("备份").string();

    share.mount.arm_stall();
    auto id = program.start_copy(request);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(share.mount.wait_until_stopped(std::chrono::seconds(120))) << "the copy never wrote to the backup";

    Json task;
    EXPECT_TRUE(eventually(
        [&] {
            task = listed_task(program, id);
            return text_of(task, "message").find("没有响应") != std::string::npos;
        },
        kNamedLimit))
        << "the task does not say that its backup stopped answering: " << task.dump();
    EXPECT_NE(text_of(task, "message").find(share.mount.path().string()), std::string::npos) << task.dump();
    EXPECT_EQ(text_of(task, "state"), "copying") << task.dump();

    ASSERT_EQ(program.invoke("cancel_task", {{"id", id}}).status, 200);
    EXPECT_TRUE(eventually(
        [&] {
            task = listed_task(program, id);
            return text_of(task, "state") == "cancelled";
        },
        kStalledCancelLimit))
        << "the cancel did not end the task while its write is stuck: " << task.dump();
    EXPECT_NE(text_of(task, "message").find(share.mount.path().string()), std::string::npos) << task.dump();
    EXPECT_EQ(wait_for_session_end(program.catalogue(), id, kStalledCancelLimit), "cancelled");

    // Quitting lets go of everything a new start needs, although the stuck write keeps the old
    // process until the share answers again.
    program.invoke("confirm_close");
    auto old = program.leave_running();
    // Ended before `old`, whose end waits for the stuck write: the share answers again first.
    ResumeAtEnd resume_first{share.mount};
    ASSERT_TRUE(program.start()) << "a new start did not come up beside the old process: " << old->output()
                                 << program.process().output() << program.process().errors();
    EXPECT_EQ(program.invoke("list_presets").status, 200);
    EXPECT_EQ(program.process().stop(SIGTERM), 0) << program.process().errors();

    share.mount.resume();
    EXPECT_EQ(old->wait(), 0) << old->errors();
}

}  // namespace
}  // namespace stalled_run
