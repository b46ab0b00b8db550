// A run cancelled while it writes a file under its final name (a volume that cannot rename without
// replacing) whose disk answers, so that it stops by itself: at the file's first step (made and
// marked, no byte yet) or in the middle of its bytes. The file is the run's own, proven by its
// record and mark: it goes, and the run's stored end names it and says the next run copies it
// again. The retry (a file copy's or an import's, or a local archive's) then ends done with every
// file equal to its source, none doubled and no conflict name.

#include "support/card_copy_program.hpp"
#include "support/disk_tree.hpp"
#include "support/stalling_share.hpp"
#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <map>
#include <sys/xattr.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace cancelled_in_place {
namespace {

constexpr auto kRunLimit = std::chrono::seconds(120);

enum class Road { FileCopy, Import, LocalArchive };
// Where the cancel finds the file: made under its final name with no byte yet (held at the point
// the program announces), or part-written (the share's daemon stops inside a write to it).
enum class StopsAt { FileBegun, MidFile };

struct Case {
    Road run;
    StopsAt at;
    const char* name;
};

class CancelledInPlace : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_TEST_SEAMS();
        if (!share_.mount.ready())
            GTEST_SKIP() << share_.mount.why_not();
        // The share as a USB disk of its own, whose file system cannot rename without replacing.
        ASSERT_NO_FATAL_FAILURE(share_.show_as_usb_disk(program_.disks()));
        program_.add_environment("KELVARIN_TEST_FILESYSTEM_TYPES=nfs=" + share_.mount.path().string());
        // Far longer than the run takes to stop by itself once its disk answers, on any machine:
        // the cancel is never a give-up.
        program_.add_environment("KELVARIN_TEST_GIVE_UP_PATIENCE_MS=600000");
        if (GetParam().at == StopsAt::FileBegun) {
            write_file(release_, "");
            program_.add_environment("KELVARIN_TEST_POINT=exclusive-file-begun:1");
            program_.add_environment("KELVARIN_TEST_POINT_RELEASE=" + release_.string());
        }
        CardCopyProgram::put_logos(clips());
        ASSERT_TRUE(program_.start()) << program_.process().errors();
    }

    void TearDown() override { share_.mount.resume(); }

    fs::path clips() const { return program_.base() / "clips"; }

    // The entry `id` of the run's listing (an empty object when it is not there).
    Json listed(const std::string& id)
    {
        auto answer = program_.invoke(GetParam().run == Road::LocalArchive ? "list_archive_tasks" : "list_transfer_tasks");
        if (answer.status == 200)
            for (const auto& entry : answer.body)
                if (entry.value("id", "") == id)
                    return entry;
        return Json::object();
    }

    // The entry `id` once its state is one of `states`.
    Json once(const std::string& id, std::initializer_list<std::string_view> states)
    {
        Json entry;
        eventually(
            [&] {
                const auto state = (entry = listed(id)).value("state", "");
                return std::find(states.begin(), states.end(), state) != states.end();
            },
            kRunLimit, std::chrono::milliseconds(20));
        return entry;
    }

    // The daemon stops inside the next write to a source's copy.
    void arm()
    {
        if (GetParam().at == StopsAt::MidFile)
            share_.mount.arm_stall();
    }

    // Starts the run of this case, its destination on the share; answers its id.
    std::string start_run()
    {
        switch (GetParam().run) {
        case Road::FileCopy:
            destination_ = share_.backing / "拷贝";
            fs::create_directories(destination_);
            return program_.start_transfer("plan_file_copy", "start_file_copy",
                                           {{"sources", {clips().string()}},
                                            {"destinations", {share_.folder("拷贝").string()}},
                                            {"verify", "quick"}},
                                           [&] { arm(); });
        case Road::Import: {
            const auto started = program_.start_import("共享项目", share_.folder("projects"), clips(), [&] { arm(); });
            destination_ = share_.backing_of(started.root);
            return started.id;
        }
        case Road::LocalArchive: {
            project_ = program_.create_project("夜景");
            const fs::path root = program_.query("SELECT root_path FROM projects WHERE id = '" + project_ + "'").at(0);
            fs::copy(clips(), root / "素材", fs::copy_options::recursive);
            destination_ = share_.backing / "归档";
            fs::create_directories(destination_);
            arm();
            return answered(program_.invoke(
                "start_archive", {{"req", {{"projectId", project_}, {"targetDir", share_.folder("归档").string()}}}}));
        }
        }
        return "";
    }

    // The retry of the cancelled run `id`; an archive's is taken once the attempt let go of its project.
    std::string retry(const std::string& id)
    {
        if (GetParam().run != Road::LocalArchive)
            return answered(program_.invoke("retry_transfer_task", {{"id", id}}));
        CommandReply reply;
        eventually([&] { return (reply = program_.invoke("retry_archive", {{"id", id}})).status == 200; }, kRunLimit,
                   std::chrono::milliseconds(20));
        return answered(reply);
    }

    // The files below the destination that carry the program's mark of a file being written.
    std::vector<fs::path> marked_files() const
    {
        std::vector<fs::path> marked;
        for (auto it = fs::recursive_directory_iterator(destination_); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_regular_file() && ::getxattr(it->path().c_str(), "user.com.kelvarin.copy-state", nullptr, 0) > 0)
                marked.push_back(it->path());
        return marked;
    }

    // Every file below the destination by its name, outside the program's own folder.
    std::multimap<std::string, fs::path> files_by_name() const
    {
        std::multimap<std::string, fs::path> files;
        for (auto it = fs::recursive_directory_iterator(destination_); it != fs::recursive_directory_iterator(); ++it) {
            if (it->path().filename() == ".kelvarin") {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file())
                files.emplace(it->path().filename().string(), it->path());
        }
        return files;
    }

    CardCopyProgram program_;
    TempDir root_;
    StallingShare share_{fs::canonical(root_.path()), "logo"};
    fs::path release_ = program_.base() / "release";
    std::string project_;
    fs::path destination_;
};

TEST_P(CancelledInPlace, TakesItsUnfinishedFileAwayNamesItAndTheRetryEndsDone)
{
    const auto [run, at, name] = GetParam();
    const auto id = start_run();
    ASSERT_FALSE(id.empty());
    if (at == StopsAt::FileBegun)
        ASSERT_TRUE(program_.process().wait_for_test_point("exclusive-file-begun 1", kRunLimit))
            << listed(id).dump() << program_.process().errors();
    else
        ASSERT_TRUE(share_.mount.wait_until_stopped(kRunLimit)) << "the run never reached the share";
    const auto marked = marked_files();
    ASSERT_EQ(marked.size(), 1u) << name << ": " << ::testing::PrintToString(marked);
    const auto left = marked.front();
    const auto leaf = left.filename().string();
    if (at == StopsAt::FileBegun) {
        EXPECT_EQ(fs::file_size(left), 0u);
    }

    // Cancelled, then let go: it meets its cancel in the file's first step or between its chunks.
    ASSERT_EQ(program_.invoke(run == Road::LocalArchive ? "cancel_archive" : "cancel_transfer_task", {{"id", id}}).status, 200);
    if (at == StopsAt::FileBegun)
        fs::remove(release_);
    else
        share_.mount.resume();
    const auto stopped = once(id, {"cancelled", "done", "failed"});
    ASSERT_EQ(stopped.value("state", ""), "cancelled") << stopped.dump();
    const auto message = stopped.value("message", "");
    EXPECT_EQ(message.find("没有在取消后及时停止"), std::string::npos) << "given up, not stopped by itself: " << message;

    // Its own file went, and its end names it with what the next run does.
    EXPECT_FALSE(fs::exists(left)) << name << ": the cancelled run left " << left << " under its final name";
    EXPECT_NE(message.find(leaf + "”已删除，下次运行会重新拷贝它"), std::string::npos) << message;
    EXPECT_EQ(message.find("删除它后再拷一次即可"), std::string::npos) << message;

    const auto next = retry(id);
    ASSERT_FALSE(next.empty());
    const auto last = once(next, {"done", "verified", "failed", "cancelled"});
    EXPECT_TRUE(last.value("state", "") == "done" || last.value("state", "") == "verified") << name << ": " << last.dump();
    const auto files = files_by_name();
    for (const auto& source : fs::directory_iterator(clips())) {
        const auto leaf_name = source.path().filename().string();
        ASSERT_EQ(files.count(leaf_name), 1u) << name << ": " << leaf_name;
        EXPECT_TRUE(read_file(files.find(leaf_name)->second) == read_file(source.path())) << name << ": " << leaf_name;
    }
    for (const auto& [file, path] : files) {
        EXPECT_EQ(file.find("_conflict-"), std::string::npos) << path;
        EXPECT_EQ(file.find(" (2)"), std::string::npos) << path;
    }
    EXPECT_TRUE(marked_files().empty()) << ::testing::PrintToString(marked_files());
}

INSTANTIATE_TEST_SUITE_P(Runs, CancelledInPlace,
                         ::testing::Values(Case{Road::FileCopy, StopsAt::FileBegun, "FileCopyAtTheFilesFirstStep"},
                                           Case{Road::FileCopy, StopsAt::MidFile, "FileCopyMidFile"},
                                           Case{Road::Import, StopsAt::FileBegun, "ImportAtTheFilesFirstStep"},
                                           Case{Road::Import, StopsAt::MidFile, "ImportMidFile"},
                                           Case{Road::LocalArchive, StopsAt::FileBegun, "LocalArchiveAtTheFilesFirstStep"},
                                           Case{Road::LocalArchive, StopsAt::MidFile, "LocalArchiveMidFile"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cancelled_in_place
