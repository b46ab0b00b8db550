// File transfers through the real program, held at points it reports: killed with SIGKILL
// while it copies or while it makes a destination folder, then restarted, the task is listed as
// interrupted, its retry ends done, every file at the destination equals its source, and nothing
// else there was touched; a destination moved away while a batch is published takes no more of
// it while the other destination receives every file.

#include "support/bridge_client.hpp"
#include "support/disk_tree.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <csignal>
#include <random>
#include <sys/xattr.h>

using namespace kelvarin;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSourceFiles = 200;

std::size_t files_below(const fs::path& path)
{
    std::size_t count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        count += it->is_regular_file(error) ? 1 : 0;
    return count;
}

// Files under their final names: those outside the program's own ".kelvarin" folder.
std::vector<fs::path> published_files_below(const fs::path& path)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(path))
        if (entry.is_regular_file() && *fs::relative(entry.path(), path).begin() != ".kelvarin")
            files.push_back(entry.path());
    return files;
}

std::size_t published_below(const fs::path& path) { return published_files_below(path).size(); }

class TransferProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 random(11);
        for (int folder = 0; folder < 4; ++folder)
            for (int i = 0; i < 50; ++i) {
                const auto path = source_ / ("roll-" + std::to_string(folder)) / ("clip-" + std::to_string(i) + ".bin");
                fs::create_directories(path.parent_path());
                std::string bytes(4096 + random() % 60000, '\0');
                for (auto& byte : bytes)
                    byte = static_cast<char>(random());
                write_file(path, bytes);
            }
        tree_.add_disk("sda", 8, 0, kSataBus);
        tree_.add_partition("sda", "sda1", 8, 1, "work-volume");
        tree_.add_mount("/", 8, 1, "ext4", "/dev/sda1");
    }

    // A destination folder holding one file of the user's.
    fs::path make_destination(const std::string& name)
    {
        const auto destination = root_ / name;
        fs::create_directories(destination);
        write_file(destination / "foreign.txt", "not ours");
        return destination;
    }

    std::unique_ptr<ProgramProcess> start_program(const std::string& home, std::vector<std::string> seams = {})
    {
        seams.push_back("KELVARIN_TEST_DISK_FACTS_ROOT=" + tree_.root().string());
        return std::make_unique<ProgramProcess>(root_ / home, std::vector<std::string>{"--headless"}, seams);
    }

    // Plans and starts a transfer of the source to `destinations`; answers the task's id ("" on failure).
    std::string start_transfer(BridgeSession& page, const std::vector<fs::path>& destinations)
    {
        core::Json paths = core::Json::array();
        for (const auto& destination : destinations)
            paths.push_back(destination.string());
        auto planned = page.invoke("plan_file_copy", {{"req",
                                                       {{"sources", {source_.string()}},
                                                        {"destinations", paths},
                                                        {"verify", "quick"}}}});
        EXPECT_EQ(planned.status, 200) << planned.body.dump();
        EXPECT_TRUE(planned.body["blockers"].empty()) << planned.body["blockers"].dump();
        auto started = page.invoke("start_file_copy", {{"previewId", planned.body["previewId"]}});
        EXPECT_EQ(started.status, 200) << started.body.dump();
        return started.status == 200 ? started.body.get<std::string>() : std::string();
    }

    // After a kill: the restarted program lists the task as interrupted and its retry ends done.
    void expect_retried_to_done(const std::string& home, const std::string& task, const std::string& seam = "")
    {
        auto program = start_program(home, seam.empty() ? std::vector<std::string>{} : std::vector<std::string>{seam});
        auto address = program->wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program->errors();
        BridgeSession page(address);
        auto listed = page.invoke("list_transfer_tasks");
        ASSERT_EQ(listed.status, 200);
        ASSERT_EQ(listed.body.size(), 1u) << listed.body.dump();
        EXPECT_EQ(listed.body[0]["id"], task);
        EXPECT_EQ(listed.body[0]["state"], "interrupted");
        // No run to stop: a cancel is refused with the way on, and changes nothing.
        auto cancelled = page.invoke("cancel_transfer_task", {{"id", task}});
        EXPECT_EQ(cancelled.status, 400) << cancelled.body.dump();
        EXPECT_NE(cancelled.body.dump().find("重试会从中断处接着完成它"), std::string::npos) << cancelled.body.dump();
        EXPECT_EQ(page.invoke("list_transfer_tasks").body[0]["state"], "interrupted");

        auto retried = page.invoke("retry_transfer_task", {{"id", task}});
        ASSERT_EQ(retried.status, 200) << retried.body.dump();
        const auto ended = wait_for_transfer_end(page, retried.body.get<std::string>());
        ASSERT_FALSE(ended.is_null()) << "the retried transfer did not end; " << program->errors();
        EXPECT_EQ(ended["state"], "done") << ended.dump();
        EXPECT_EQ(ended["filesDone"], kSourceFiles);
        page.post("/ipc/confirm_close");
        EXPECT_EQ(program->wait(), 0) << program->errors();
    }

    // Every source file once at `destination`, equal to its source; no folder left marked or
    // under a staging name; the user's file untouched.
    void expect_complete_copy_at(const fs::path& destination)
    {
        std::size_t compared = 0;
        for (const auto& entry : fs::recursive_directory_iterator(source_)) {
            const auto copy = destination / "Shoot" / fs::relative(entry.path(), source_);
            if (entry.is_directory()) {
                char value[256];
                EXPECT_LT(::getxattr(copy.c_str(), "user.com.kelvarin.transfer-directory-claim", value, sizeof value), 0)
                    << copy;
                continue;
            }
            EXPECT_TRUE(read_file(copy) == read_file(entry.path())) << copy;
            ++compared;
        }
        EXPECT_EQ(compared, kSourceFiles);
        EXPECT_EQ(files_below(destination / "Shoot"), kSourceFiles);   // no file twice under another name
        for (const auto& entry : fs::recursive_directory_iterator(destination))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".kelvarin-folder-")) << entry.path();
        EXPECT_EQ(read_file(destination / "foreign.txt"), "not ours");
    }

    TempDir root_;
    fs::path source_ = root_ / "src" / "Shoot";
    DiskTree tree_{root_ / "facts"};
};

TEST_F(TransferProgram, AKilledTransferIsRetriedAfterARestartAndEndsDoneWithEveryFileEqual)
{
    const auto destination = make_destination("dst");
    std::string task;
    {
        // Held once the 30th file has its final name, in the middle of the batch of all 200.
        auto program = start_program("home", {"KELVARIN_TEST_POINT=file-renamed:30"});
        auto address = program->wait_for_launch_address();
        ASSERT_FALSE(address.empty()) << program->errors();
        BridgeSession page(address);
        task = start_transfer(page, {destination});
        ASSERT_FALSE(task.empty());
        ASSERT_TRUE(program->wait_for_test_point("file-renamed 30")) << "the 30th published file; " << program->errors();
        EXPECT_EQ(program->stop(SIGKILL), -1);
        // The other 170 lie written but unpublished in the copy's partials scope.
        ASSERT_EQ(published_below(destination / "Shoot"), 30u);
    }
    expect_retried_to_done("home", task);
    expect_complete_copy_at(destination);
}

// A folder is made under a staging name, marked as the task's and only then given its name; the
// folders of a batch are claimed in the catalogue together and unmarked after. A kill at any of
// these steps leaves nothing the retry cannot take up, so it finishes without the user having to
// clear anything.
TEST_F(TransferProgram, AKillWhileDestinationFoldersAreMadeOrClaimedIsRetriedToDoneWithoutHelp)
{
    struct KillCase {
        std::string point;
        std::string reported;
        bool second_folder_in_place;   // "Shoot/roll-0", the second folder of the transfer
        bool cannot_rename_without_replacing = false;
    };
    const KillCase cases[] = {
        {"transfer-folder-made:2", "transfer-folder-made 2", false},
        {"transfer-folder-marked:2", "transfer-folder-marked 2", false},
        // Every folder of the batch is in place and claimed, still marked.
        {"transfer-folders-claimed", "transfer-folders-claimed 1", true},
        // Made under its own name, not yet saved as claimed: its creation was recorded as imminent.
        {"transfer-folder-made:2", "transfer-folder-made 2", true, true},
    };
    for (const auto& c : cases) {
        const auto label = c.point.substr(0, c.point.find(':')) + (c.cannot_rename_without_replacing ? "-nfs" : "");
        SCOPED_TRACE(label);
        const auto destination = make_destination("dst-" + label);
        const auto home = "home-" + label;
        std::vector<std::string> seams = {"KELVARIN_TEST_POINT=" + c.point};
        if (c.cannot_rename_without_replacing)
            seams.push_back("KELVARIN_TEST_FILESYSTEM_TYPES=nfs=" + destination.string());
        std::string task;
        {
            auto program = start_program(home, seams);
            auto address = program->wait_for_launch_address();
            ASSERT_FALSE(address.empty()) << program->errors();
            BridgeSession page(address);
            task = start_transfer(page, {destination});
            ASSERT_FALSE(task.empty());
            ASSERT_TRUE(program->wait_for_test_point(c.reported)) << program->errors();
            EXPECT_EQ(program->stop(SIGKILL), -1);
        }
        const auto second = destination / "Shoot" / "roll-0";
        EXPECT_EQ(fs::exists(second), c.second_folder_in_place);
        if (c.second_folder_in_place && !c.cannot_rename_without_replacing) {
            char value[256];
            EXPECT_GT(::getxattr(second.c_str(), "user.com.kelvarin.transfer-directory-claim", value, sizeof value), 0)
                << "killed before the claim marks were removed";
        }
        EXPECT_EQ(published_below(destination), 1u) << "no file before its folders are prepared";
        // The retry runs on the same kind of volume.
        expect_retried_to_done(home, task, c.cannot_rename_without_replacing ? seams[1] : "");
        expect_complete_copy_at(destination);
    }
}

// The first destination is renamed away while its lane publishes the batch of all 200 files (held
// after its 30th rename), and an empty folder made under its name: no file follows the moved folder after that point, the
// files it held before count as landed there, every file fails there as "目的地身份变化" (those it
// held lie where its path no longer leads), and the second destination receives and verifies every file.
TEST_F(TransferProgram, ADestinationReplacedWhileABatchIsPublishedTakesNoMoreOfItAndTheOtherGoesOn)
{
    const auto first = make_destination("dst1");
    const auto second = make_destination("dst2");
    const auto moved = root_ / "dst1.moved";
    const auto release = root_ / "release";
    write_file(release, "");
    // Held at the first destination's own 30th rename: the second destination's lane goes on
    // meanwhile, and cannot have passed the point for it.
    auto program = start_program("home", {"KELVARIN_TEST_POINT=file-renamed@0:30",
                                          "KELVARIN_TEST_POINT_RELEASE=" + release.string()});
    auto address = program->wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program->errors();
    BridgeSession page(address);
    const auto task = start_transfer(page, {first, second});
    ASSERT_FALSE(task.empty());
    ASSERT_TRUE(program->wait_for_test_point("file-renamed@0 30")) << program->errors();
    const auto published_before = published_below(first / "Shoot");
    ASSERT_EQ(published_before, 30u) << "not in the middle of the batch's publication";
    std::uintmax_t bytes_before = 0;
    for (const auto& file : published_files_below(first / "Shoot"))
        bytes_before += fs::file_size(file);
    fs::rename(first, moved);
    fs::create_directory(first);
    fs::remove(release);

    const auto ended = wait_for_transfer_end(page, task);
    ASSERT_FALSE(ended.is_null()) << "the transfer did not end; " << program->errors();
    EXPECT_EQ(ended["state"], "failed") << ended.dump();
    EXPECT_EQ(published_below(moved / "Shoot"), published_before) << "the moved folder kept receiving the batch";
    EXPECT_EQ(files_below(moved / "Shoot"), published_before) << "partials left in the moved folder";
    EXPECT_EQ(read_file(moved / "foreign.txt"), "not ours");
    EXPECT_TRUE(fs::is_empty(first)) << "the folder now under the name received files";

    std::size_t failed_at_first = 0;
    for (const auto& failed : ended["failed"]) {
        EXPECT_EQ(failed["destination"], first.string()) << failed.dump();
        EXPECT_EQ(failed["reason"], "目的地身份变化") << failed.dump();
        failed_at_first += failed["destination"] == first.string() ? 1 : 0;
    }
    EXPECT_EQ(failed_at_first, kSourceFiles);
    EXPECT_EQ(ended["destinations"][0]["state"], "failed");
    EXPECT_EQ(ended["destinations"][0]["message"], "目的地身份变化");
    EXPECT_EQ(ended["destinations"][0]["bytesDone"], bytes_before) << "the files it held before the move landed";
    EXPECT_EQ(ended["destinations"][1]["state"], "done") << ended["destinations"][1].dump();
    EXPECT_EQ(ended["destinations"][1]["filesDone"], kSourceFiles);
    EXPECT_EQ(ended["filesDone"], kSourceFiles);
    expect_complete_copy_at(second);
    page.post("/ipc/confirm_close");
    EXPECT_EQ(program->wait(), 0) << program->errors();
}

// A destination that cannot rename without replacing (written as exFAT and the like are) moved
// away while a file is being written there: that file, left under its final name still marked as
// being written, is named beside the folder's having been moved away. With the folder back, the
// retry copies every other file and takes that one, whole and equal to its source, as its copy.
TEST_F(TransferProgram, AnExclusiveDestinationMovedMidWriteNamesTheFileItLeftAndARetryTakesItWhole)
{
    const auto destination = make_destination("dst");
    const auto moved = root_ / "dst.moved";
    const auto release = root_ / "release";
    write_file(release, "");
    const auto exclusive = "KELVARIN_TEST_FILESYSTEM_TYPES=nfs=" + destination.string();
    auto program = start_program("home", {exclusive, "KELVARIN_TEST_POINT=exclusive-file-begun:20",
                                          "KELVARIN_TEST_POINT_RELEASE=" + release.string()});
    auto address = program->wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program->errors();
    BridgeSession page(address);
    const auto task = start_transfer(page, {destination});
    ASSERT_FALSE(task.empty());
    ASSERT_TRUE(program->wait_for_test_point("exclusive-file-begun 20")) << program->errors();
    fs::rename(destination, moved);
    fs::remove(release);

    const auto ended = wait_for_transfer_end(page, task);
    ASSERT_FALSE(ended.is_null()) << "the transfer did not end; " << program->errors();
    EXPECT_EQ(ended["state"], "failed") << ended.dump();
    // The file the move cut short: the one still marked as being written.
    std::vector<fs::path> marked;
    for (const auto& file : published_files_below(moved / "Shoot")) {
        char value[512];
        if (::getxattr(file.c_str(), "user.com.kelvarin.copy-state", value, sizeof value) > 0)
            marked.push_back(fs::relative(file, moved));
    }
    ASSERT_EQ(marked.size(), 1u) << "one file cut short by the move";
    const auto half = (destination / marked[0]).string();
    std::size_t naming_it = 0;
    for (const auto& failed : ended["failed"]) {
        const auto reason = failed["reason"].get<std::string>();
        EXPECT_TRUE(reason.starts_with("目的地文件夹已被删除或移走") || reason.starts_with("目的地传输中止")) << reason;
        if (reason.find("需要人工处理") != std::string::npos) {
            ++naming_it;
            EXPECT_NE(reason.find(half), std::string::npos) << reason;
        }
    }
    EXPECT_EQ(naming_it, 1u) << ended["failed"].dump();

    // Put back: every other file is copied, and the one left is taken as it is, its mark gone.
    fs::rename(moved, destination);
    ASSERT_EQ(fs::file_size(half), fs::file_size(source_ / marked[0].lexically_relative("Shoot")))
        << "the move let its writer write every byte";
    auto retried = page.invoke("retry_transfer_task", {{"id", task}});
    ASSERT_EQ(retried.status, 200) << retried.body.dump();
    const auto done = wait_for_transfer_end(page, retried.body.get<std::string>());
    ASSERT_FALSE(done.is_null()) << program->errors();
    EXPECT_EQ(done["state"], "done") << done.dump();
    EXPECT_LT(::getxattr(half.c_str(), "user.com.kelvarin.copy-state", nullptr, 0), 0);
    expect_complete_copy_at(destination);
    page.post("/ipc/confirm_close");
    EXPECT_EQ(program->wait(), 0) << program->errors();
}

}  // namespace
