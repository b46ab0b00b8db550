// Runs whose destination stops answering in the middle of a write (a FUSE daemon that stops
// itself inside the write, as a share's server or a failing disk does): the task names the disk
// or share it waits on, a cancel ends it while the write is still stuck, and the program quits so
// that a new start starts, although the stuck thread keeps the old process until the disk answers.

#include "support/card_copy_program.hpp"
#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

// The task names the stuck storage within this long of the stall, and a cancel ends it within
// `kCancelLimit`: the wrangler at the cart must not wonder whether anything still happens.
constexpr auto kNamedLimit = std::chrono::seconds(10);
constexpr auto kCancelLimit = std::chrono::seconds(10);

// A stalling share: a pass-through mount over a backing folder of the test's own, which stops
// inside the first write to a file whose path holds `stall_on` once armed.
struct StallingShare {
    explicit StallingShare(std::string stall_on)
        : mount(root / "share", KELVARIN_TEST_STALLING_FS, {backing.string(), std::move(stall_on)}, "stalling")
    {
    }
    TempDir root;
    fs::path backing = make(root / "backing");
    StoppableMount mount;

    static fs::path make(const fs::path& folder)
    {
        fs::create_directories(folder);
        return folder;
    }
    // A folder on the share, made through the backing folder.
    fs::path folder(const std::string& name) const
    {
        fs::create_directories(backing / name);
        return mount.path() / name;
    }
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

TEST(StalledRuns, ACardCopyWhoseBackupStopsAnsweringSaysSoCancelsAndTheProgramStartsAgain)
{
    StallingShare share("copy-partials");
    if (!share.mount.ready())
        GTEST_SKIP() << share.mount.why_not();
    CardCopyProgram program;
    // The program reads its disks from the disk facts: there the share is a USB disk of its own.
    struct stat mounted {};
    ASSERT_EQ(::stat(share.mount.path().c_str(), &mounted), 0);
    program.disks().add_disk("sde", major(mounted.st_dev), minor(mounted.st_dev), kUsbBus);
    program.disks().link_uuid("sde", "5a1e-0001");
    program.disks().add_mount(share.mount.path(), major(mounted.st_dev), minor(mounted.st_dev), "ext4", "/dev/sde");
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
            return task.value("message", "").find("没有响应") != std::string::npos;
        },
        kNamedLimit))
        << "the task does not say that its backup stopped answering: " << task.dump();
    EXPECT_NE(task.value("message", "").find(share.mount.path().string()), std::string::npos) << task.dump();
    EXPECT_EQ(task.value("state", ""), "copying") << task.dump();

    ASSERT_EQ(program.invoke("cancel_task", {{"id", id}}).status, 200);
    EXPECT_TRUE(eventually(
        [&] {
            task = listed_task(program, id);
            return task.value("state", "") == "cancelled";
        },
        kCancelLimit))
        << "the cancel did not end the task while its write is stuck: " << task.dump();
    EXPECT_NE(task.value("message", "").find(share.mount.path().string()), std::string::npos) << task.dump();
    EXPECT_EQ(program.session_value(id, "status"), "cancelled");

    // Quitting lets go of everything a new start needs, although the stuck write keeps the old
    // process until the share answers again.
    program.invoke("confirm_close");
    auto old = program.leave_running();
    ASSERT_TRUE(program.start()) << "a new start did not come up beside the old process: " << old->output()
                                 << program.process().output() << program.process().errors();
    EXPECT_EQ(program.invoke("list_presets").status, 200);
    EXPECT_EQ(program.process().stop(SIGTERM), 0) << program.process().errors();

    share.mount.resume();
    EXPECT_EQ(old->wait(), 0) << old->errors();
}

}  // namespace
