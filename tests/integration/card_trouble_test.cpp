#include "core/media/card_fingerprint.hpp"
#include "support/card_copy_program.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace {

constexpr int kPhotos = 6;

// A card labelled "A001" (its file system's label) with a few photos, taken out and put back
// the ways a day on set does it.
class CardTrouble : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_.put_photos(kPhotos);
        program_.disks().link_label("sdb1", "A001");
        ASSERT_TRUE(program_.start({"KELVARIN_TEST_JOB_HOLD=" + hold_file().string()}))
            << program_.process().errors();
        project_ = program_.create_project("夜景", "rolls");
    }

    fs::path hold_file() const { return program_.base() / "hold"; }

    // A copy held before its start checks fails as its card moves to "A001 1", where the desktop
    // mounts it again while the old folder lingers empty; `failed` is the failed task's id.
    void fail_as_the_card_comes_back_elsewhere(std::string& failed)
    {
        write_file(hold_file(), "");
        failed = program_.start_copy(program_.request(project_));
        ASSERT_TRUE(wait_for_task_state(failed, "copying")) << "the copy held before its start checks";
        const auto again = program_.card().parent_path() / "A001 1";
        fs::rename(program_.card(), again);
        fs::remove(hold_file());
        ASSERT_EQ(program_.wait_until_finished(failed), "failed") << program_.process().errors();
        fs::create_directory(program_.card());
        program_.mount_card(again, "sdb1", 17);
    }

    bool wait_for_task_state(const std::string& id, const std::string& state)
    {
        return eventually(
            [&] {
                for (const auto& task : program_.invoke("list_tasks").body)
                    if (task["id"] == id && task["state"] == state)
                        return true;
                return false;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(25));
    }

    // Not const: a refused plan's answer lacks the plan's keys, and a test reads them with [].
    Json plan(const Json& req)
    {
        auto planned = program_.plan_copy(req);
        EXPECT_EQ(planned.status, 200) << planned.body;
        return planned.body;
    }

    CardCopyProgram program_;
    std::string project_;
};

TEST_F(CardTrouble, ACardPulledBeforeItsCopyIsToldGoneAndARetryTakesItBackOnANewDeviceNode)
{
    write_file(hold_file(), "");
    const auto failed = program_.start_copy(program_.request(project_));
    ASSERT_TRUE(wait_for_task_state(failed, "copying")) << "the copy held before its start checks";
    const auto pulled = program_.base() / "pulled";
    fs::rename(program_.card(), pulled);
    fs::remove(hold_file());
    ASSERT_EQ(program_.wait_until_finished(failed), "failed") << program_.process().errors();
    EXPECT_EQ(program_.session_value(failed, "message"), "存储卡“A001”已被拔出或弹出");
    EXPECT_FALSE(fs::exists(program_.work() / "夜景/DCIM")) << "nothing was copied";

    // Put back in another reader: the same file system (UUID and label), a new device node.
    fs::rename(pulled, program_.card());
    program_.disks().add_disk("sdc", 8, 32, kUsbBus, true);
    program_.disks().add_partition("sdc", "sdc1", 8, 33, "CARD-0001");
    program_.disks().link_label("sdc1", "A001");
    program_.mount_card(program_.card(), "sdc1", 33);
    auto retried = program_.invoke("retry_failed_task", {{"id", failed}});
    ASSERT_EQ(retried.status, 200) << retried.body;
    EXPECT_EQ(program_.wait_until_finished(retried.body.get<std::string>()), "done") << program_.process().errors();
}

TEST_F(CardTrouble, ACardBackUnderAnotherMountFolderIsTheSameCard)
{
    const auto req = program_.request(project_);
    auto first = plan(req);
    EXPECT_EQ(first["cardLabel"], "A001");
    EXPECT_EQ(program_.wait_until_finished(program_.start_copy(req)), "done") << program_.process().errors();

    // A desktop mounts the card again as "A001 1" while the old folder lingers.
    const auto again = program_.card().parent_path() / "A001 1";
    fs::rename(program_.card(), again);
    fs::create_directory(program_.card());
    program_.mount_card(again, "sdb1", 17);
    auto moved = req;
    moved["mountPoint"] = again.string();
    auto second = plan(moved);
    EXPECT_EQ(second["cardLabel"], "A001");
    EXPECT_EQ(second["cardId"], first["cardId"]);
    EXPECT_EQ(second["roll"], first["roll"]);
    EXPECT_EQ(second["knownFiles"], kPhotos);
    EXPECT_TRUE(second.contains("lastCopy")) << second;

    // An earlier build named the card after its mount folder: its sessions and ledger keep
    // matching the card while it is mounted under that folder.
    const auto earlier = core::card_fingerprint(std::string("CARD-0001"), "A001 1", second["cardTotalBytes"].get<std::uint64_t>());
    program_.execute(fmt::format("UPDATE copy_sessions SET card_id = '{0}'; UPDATE copied_files SET card_id = '{0}';", earlier));
    auto third = plan(moved);
    EXPECT_EQ(third["cardId"], earlier);
    EXPECT_EQ(third["roll"], first["roll"]);
    EXPECT_EQ(third["knownFiles"], kPhotos);
}

// Two cards without a label share a file system serial and a size (a camera formatted both the
// same way, or one was filled from the other's image), and hold files of the same names, sizes and
// times but other pictures. The second is not planned as the first: none of its files is "already
// copied", it has no last copy of its own, and the first keeps its history.
TEST_F(CardTrouble, ACardWithAnotherCardsSerialAndSizeIsToldApartByWhatItHolds)
{
    const auto first_card = program_.card().parent_path() / "3A2B-1C0D";
    const auto second_card = program_.card().parent_path() / "3A2B-1C0D1";
    fs::copy(program_.card(), first_card, fs::copy_options::recursive);
    fs::copy(first_card, second_card, fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(second_card)) {
        if (!entry.is_regular_file())
            continue;
        const auto size = fs::file_size(entry.path());
        const auto time = fs::last_write_time(first_card / fs::relative(entry.path(), second_card));
        write_file(entry.path(), std::string(size, 'z'));
        fs::last_write_time(entry.path(), time);
    }
    for (const auto& [disk, minor] : {std::pair{std::string("sde"), 64u}, {std::string("sdf"), 80u}}) {
        program_.disks().add_disk(disk, 8, minor, kUsbBus, true);
        program_.disks().add_partition(disk, disk + "1", 8, minor + 1, "3A2B-1C0D");
    }
    auto req = program_.request(project_);
    req["mountPoint"] = first_card.string();
    program_.mount_card(first_card, "sde1", 65);
    auto first = plan(req);
    EXPECT_EQ(first["cardLabel"], "3A2B-1C0D");
    EXPECT_EQ(program_.wait_until_finished(program_.start_copy(req)), "done") << program_.process().errors();

    auto other = req;
    other["mountPoint"] = second_card.string();
    program_.mount_card(second_card, "sdf1", 81);
    auto second = plan(other);
    EXPECT_EQ(second["cardLabel"], "3A2B-1C0D");
    EXPECT_NE(second["cardId"], first["cardId"]);
    EXPECT_EQ(second["knownFiles"], 0) << second;
    EXPECT_FALSE(second.contains("lastCopy")) << second;

    program_.mount_card(first_card, "sde1", 65);
    auto again = plan(req);
    EXPECT_EQ(again["cardId"], first["cardId"]);
    EXPECT_EQ(again["knownFiles"], kPhotos);
    EXPECT_TRUE(again.contains("lastCopy")) << again;
}

// The card comes back under another folder while the old one lingers empty: the retry finds the
// card by what it is, not by the folder it was planned under.
TEST_F(CardTrouble, ARetryFindsTheCardUnderTheFolderItCameBackTo)
{
    std::string failed;
    ASSERT_NO_FATAL_FAILURE(fail_as_the_card_comes_back_elsewhere(failed));
    auto retried = program_.invoke("retry_failed_task", {{"id", failed}});
    ASSERT_EQ(retried.status, 200) << retried.body;
    const auto id = retried.body.get<std::string>();
    EXPECT_EQ(program_.wait_until_finished(id), "done") << program_.process().errors();
    EXPECT_TRUE(fs::is_empty(program_.card())) << "nothing was read from or written to the lingering folder";
}

// The same after a restart: the retry plans again from the stored request, whose folder is the
// lingering one, and finds the card where it is now.
TEST_F(CardTrouble, ARetryAfterARestartFindsTheCardUnderTheFolderItCameBackTo)
{
    std::string failed;
    ASSERT_NO_FATAL_FAILURE(fail_as_the_card_comes_back_elsewhere(failed));
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    auto retried = program_.invoke("retry_failed_task", {{"id", failed}});
    ASSERT_EQ(retried.status, 200) << retried.body;
    EXPECT_EQ(program_.wait_until_finished(retried.body.get<std::string>()), "done") << program_.process().errors();
    EXPECT_TRUE(fs::is_empty(program_.card()));
}

// A card without a file-system label (a freshly formatted exFAT card) is named by its serial.
class UnlabelledCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_.put_photos(kPhotos);
        ASSERT_TRUE(program_.start()) << program_.process().errors();
        project_ = program_.create_project("夜景", "rolls");
    }

    // The card list's name for the volume mounted at `mount`.
    std::string listed_name(const fs::path& mount)
    {
        for (const auto& volume : program_.invoke("list_removable_volumes").body)
            if (volume["mountPoint"] == mount.string())
                return volume["label"].get<std::string>();
        return "(not listed)";
    }

    CardCopyProgram program_;
    std::string project_;
};

// Mounted again as "A0011" while "A001" lingers: the same card, its id, roll and known files, and
// its stopped copy resumes; the card list, the task and the report all name it alike.
TEST_F(UnlabelledCard, KeepsItsIdentityUnderAnotherMountFolder)
{
    EXPECT_EQ(listed_name(program_.card()), "CARD-0001");
    const auto req = program_.request(project_);
    auto first = program_.invoke("plan_copy", {{"req", req}, {"scanId", nullptr}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body["cardLabel"], "CARD-0001");

    ASSERT_TRUE(program_.start({"KELVARIN_TEST_POINT=file-renamed:2"}));
    const auto stopped = program_.start_copy(req);
    ASSERT_FALSE(stopped.empty());
    ASSERT_TRUE(program_.process().wait_for_test_point("file-renamed 2")) << program_.process().errors();
    program_.kill();
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    ASSERT_EQ(program_.session_value(stopped, "status"), "interrupted");

    const auto again = program_.card().parent_path() / "A0011";
    fs::rename(program_.card(), again);
    fs::create_directory(program_.card());
    program_.mount_card(again, "sdb1", 17);
    EXPECT_EQ(listed_name(again), "CARD-0001");
    auto moved = req;
    moved["mountPoint"] = again.string();
    auto second = program_.plan_copy(moved);
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(second.body["cardLabel"], "CARD-0001");
    EXPECT_EQ(second.body["cardId"], first.body["cardId"]);
    EXPECT_EQ(second.body["roll"], first.body["roll"]);

    auto resumed = program_.invoke("resume_interrupted_copy", {{"id", stopped}, {"mountPoint", again.string()}});
    ASSERT_EQ(resumed.status, 200) << resumed.body;
    const auto id = resumed.body.get<std::string>();
    ASSERT_EQ(program_.wait_until_finished(id), "done") << program_.process().errors();
    EXPECT_EQ(program_.session_value(id, "card_label"), "CARD-0001");
    EXPECT_EQ(program_.session_value(id, "card_id"), first.body["cardId"].get<std::string>());
    EXPECT_NE(program_.session_value(id, "report_json").find("\"sourceLabel\":\"CARD-0001 · A"), std::string::npos)
        << program_.session_value(id, "report_json");
}

}  // namespace
