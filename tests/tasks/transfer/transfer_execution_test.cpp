// Transfer runs on real directories: a whole copy to two roots, a retry whose files are all
// committed already, a tampered completed file, a publication announced before a stop, and
// every stop point of the directory claim rebuilt as disk state plus record and resumed.

#include "core/fs/stable_directory_guard.hpp"
#include "core/ownership/transfer_directory_claim.hpp"
#include "platform/volumes/filesystem_type.hpp"
#include "store/transfer/transfer_record_json.hpp"
#include "store/transfer/transfer_tasks.hpp"
#include "tasks/transfer/directory_preparation.hpp"
#include "tasks/transfer/transfer_execution.hpp"
#include "tasks/transfer/transfer_runner.hpp"
#include "support/descriptor_limit.hpp"
#include "support/partial_roads.hpp"
#include "support/syscall_faults.hpp"
#include "support/scratch_volume.hpp"
#include "transfer_fixture.hpp"

#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace kelvarin::tasks::transfer {
namespace {

namespace fs = std::filesystem;
using store::transfer::DirectoryPublication;
using store::transfer::entry_key;
using testing::has_transfer_claim;
using testing::kTransferClaimXattr;
using testing::kTransferToken;
using testing::read_file;
using testing::receipt_at;
using testing::write_file;


ino_t inode_of(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

class TransferRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(temp / "src" / "Shoot" / "Audio");
        write_file(temp / "src" / "Shoot" / "a.mov", std::string(5000, 'a'));
        write_file(temp / "src" / "Shoot" / "Audio" / "b.wav", std::string(70000, 'b'));
        fs::create_directories(temp / "dst1");
        fs::create_directories(temp / "dst2");
        write_file(temp / "dst1" / "foreign.txt", "not ours");
        auto made = TransferService::setup(testing::open_test_catalogue(temp.path()), sink,
                                           testing::test_transfer_environment());
        ASSERT_OK(made);
        service.emplace(made.release_value());
    }

    Record plan(std::string verify = "full")
    {
        return testing::plan_record(temp / "src" / "Shoot", {temp / "dst1", temp / "dst2"}, std::move(verify));
    }

    Result<void> run(Record& record)
    {
        ProgressSlot slot;
        return testing::run_files(*service, record, cancel, slot);
    }

    Record stored(const std::string& id)
    {
        auto connection = service->db().lock();
        EXPECT_OK(connection);
        // Saved whole: no entry row is left to apply.
        auto entries = (*connection)->prepare("SELECT count(*) FROM transfer_record_entries WHERE task_id=?1");
        EXPECT_OK(entries);
        EXPECT_OK(entries->bind(1, id));
        EXPECT_TRUE(entries->step().value());
        EXPECT_EQ(entries->int64(0).value(), 0);
        auto record = store::transfer::load_record(**connection, id);
        EXPECT_OK(record);
        EXPECT_TRUE(record->has_value());
        return std::move(**record);
    }

    testing::TempDir temp;
    std::shared_ptr<testing::RecordingTransferSink> sink = std::make_shared<testing::RecordingTransferSink>();
    std::optional<TransferService> service;
    std::atomic<bool> cancel{false};
};

TEST_F(TransferRunTest, CopiesEveryFileToEveryRootWithReceiptsAndOwnedDirectories)
{
    Record record = plan();
    ASSERT_OK(run(record));
    EXPECT_EQ(record.snapshot.state, "done");
    EXPECT_EQ(record.snapshot.files_done, 2u);
    EXPECT_EQ(record.snapshot.bytes_done, 75000u);
    for (const auto* root : {"dst1", "dst2"}) {
        EXPECT_EQ(read_file(temp / root / "Shoot" / "Audio" / "b.wav"), std::string(70000, 'b'));
        EXPECT_EQ(read_file(temp / root / "Shoot" / "a.mov"), std::string(5000, 'a'));
        EXPECT_FALSE(has_transfer_claim(temp / root / "Shoot"));
        EXPECT_FALSE(has_transfer_claim(temp / root / "Shoot" / "Audio"));
    }
    EXPECT_EQ(read_file(temp / "dst1" / "foreign.txt"), "not ours");
    for (const auto& destination : record.snapshot.destinations) {
        EXPECT_EQ(destination.state, "done");
        EXPECT_EQ(destination.files_done, 2u);
        EXPECT_EQ(destination.verify_passed, true);
        EXPECT_EQ(destination.verify_description, "full");
    }
    EXPECT_EQ(record.completed.size(), 4u);
    EXPECT_TRUE(record.pending_publications.empty());
    EXPECT_TRUE(record.pending_directories.empty());
    EXPECT_EQ(record.claimed_directories.size(), 4u);
    const auto receipt = *receipt_at(record, 1, (temp / "src" / "Shoot" / "a.mov").string());
    EXPECT_EQ(receipt.relative, "Shoot/a.mov");
    EXPECT_TRUE(receipt.hash.has_value());

    // What the catalogue holds after the run (before the runner's last save) reads back with
    // every receipt: entries saved one by one are folded into the stored record.
    ASSERT_OK(service->persist(record));
    EXPECT_EQ(stored(record.snapshot.id), record);
}

// The page shows the task's and each destination's state as announced: a task says it is
// verifying only when it verifies its copies.
TEST_F(TransferRunTest, OnlyATaskThatVerifiesSaysItIsVerifying)
{
    for (const std::string verify : {"none", "quick", "full"}) {
        SCOPED_TRACE(verify);
        sink->events.clear();
        fs::remove_all(temp / "dst1" / "Shoot");
        fs::remove_all(temp / "dst2" / "Shoot");
        Record record = plan(verify);
        ASSERT_OK(run(record));
        EXPECT_EQ(record.snapshot.state, "done");
        const bool said = std::any_of(sink->events.begin(), sink->events.end(), [](const auto& event) {
            const auto& snapshot = event.second;
            return snapshot.state == "verifying" ||
                   std::any_of(snapshot.destinations.begin(), snapshot.destinations.end(),
                               [](const auto& destination) { return destination.state == "verifying"; });
        });
        EXPECT_EQ(said, verify != "none");
    }
}

// The page shows a transfer's bytes as its percent and its files as its count. Every view of a
// run of one batch, the live one taken while the batch is written and each one announced, shows
// them together, and neither ever goes back: not while the batch is written before any of its
// files is published, not when its files are then verified one by one.
TEST_F(TransferRunTest, CountsAndBytesMoveTogetherAndNeverGoBack)
{
    constexpr std::size_t kFiles = 300;
    constexpr std::size_t kSize = 4096;
    const auto source = temp / "many" / "Roll";
    fs::create_directories(source);
    for (std::size_t i = 0; i < kFiles; ++i)
        write_file(source / fmt::format("{:03}.bin", i), std::string(kSize, static_cast<char>('a' + i % 26)));
    auto record = testing::plan_record(source, {temp / "dst1"}, "full");
    ProgressSlot slot;
    {
        // The live view, taken as the page's ticker would take it, joins the announced ones in order.
        kelvarin::testing::SyscallFaults faults;
        faults.on(kelvarin::testing::Sys::write, [&](const kelvarin::testing::SysCall&) {
            auto view = slot.lock();
            if (!view.is_error() && **view) {
                auto live = live_snapshot(***view);
                std::lock_guard held(sink->mutex);
                sink->events.emplace_back("live", std::move(live));
            }
            return 0;
        });
        ASSERT_OK(testing::run_files(*service, record, cancel, slot));
    }
    EXPECT_EQ(record.snapshot.state, "done");
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::size_t live = 0;
    for (const auto& [event, snapshot] : sink->events) {
        live += event == "live" ? 1 : 0;
        SCOPED_TRACE(fmt::format("{}: {} files, {} bytes", event, snapshot.files_done, snapshot.bytes_done));
        EXPECT_GE(snapshot.files_done, files);
        EXPECT_GE(snapshot.bytes_done, bytes);
        files = snapshot.files_done;
        bytes = snapshot.bytes_done;
        // The file being written, and one read ahead, may count their bytes first.
        EXPECT_LE(files * kSize, bytes);
        EXPECT_LE(bytes, (files + 2) * kSize);
    }
    EXPECT_GT(live, 0u);
    EXPECT_EQ(files, kFiles);
}

// Every copy carries its source's modification time to the nanosecond: one recent, one at the
// epoch itself and one before it (which a stored identity cannot hold).
TEST_F(TransferRunTest, EveryCopyKeepsItsSourcesModificationTime)
{
    struct TimeCase {
        std::string_view name;
        timespec modified;
    };
    const TimeCase cases[] = {
        {"recent.mov", {1'700'000'000, 123'456'789}},
        {"epoch.mov", {0, 0}},
        {"before-epoch.mov", {-86'400 * 365, 500}},
    };
    const auto shoot = temp / "src" / "Shoot";
    for (const auto& c : cases) {
        write_file(shoot / c.name, std::string(100, 't'));
        const timespec times[2] = {{0, UTIME_OMIT}, c.modified};
        ASSERT_EQ(::utimensat(AT_FDCWD, (shoot / c.name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << c.name;
    }
    Record record = plan();
    ASSERT_OK(run(record));
    EXPECT_EQ(record.snapshot.state, "done");
    for (const auto& c : cases)
        for (const auto* root : {"dst1", "dst2"}) {
            struct stat info {};
            ASSERT_EQ(::lstat((temp / root / "Shoot" / c.name).c_str(), &info), 0) << c.name;
            EXPECT_EQ(info.st_mtim.tv_sec, c.modified.tv_sec) << c.name << " at " << root;
            EXPECT_EQ(info.st_mtim.tv_nsec, c.modified.tv_nsec) << c.name << " at " << root;
        }
}

// A link in a destination is refused where the run's opens beneath the pinned root meet it (no
// walk of each whole path runs ahead of them): a link at a folder's place before the run, or a
// prepared folder swapped for a link before its file is copied. Nothing is written through the
// link, the files beneath fail at that destination, and the other destination takes every file.
TEST_F(TransferRunTest, ALinkInADestinationIsRefusedWhereItIsMetAndNothingIsWrittenThroughIt)
{
    struct Case {
        const char* name;
        const char* linked;   // the folder whose place holds the link
        bool before_the_run;  // else put there once the folders are prepared, before its file's folder is opened
        bool a_mov_copied;    // the file outside the linked folder
    };
    const Case cases[] = {
        {"a link at the folder's place before the run", "Shoot", true, false},
        {"the prepared folder swapped for a link before its file", "Shoot/Audio", false, true},
    };
    const auto source = temp / "src" / "Shoot";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = c.before_the_run ? "a" : "b";
        const auto dst1 = temp / ("link-dst1-" + tag);
        const auto dst2 = temp / ("link-dst2-" + tag);
        const auto elsewhere = temp / ("elsewhere-" + tag);
        fs::create_directories(dst1);
        fs::create_directories(dst2);
        fs::create_directories(elsewhere);
        Record record = testing::plan_record(source, {dst1, dst2}, "full");
        const auto link = dst1 / c.linked;
        std::optional<testing::SyscallFaults> faults;
        bool linked = false;
        if (c.before_the_run) {
            fs::create_directory_symlink(elsewhere, link);
            linked = true;
        } else {
            faults.emplace();
            faults->on(testing::Sys::openat, [&](const testing::SysCall& call) {
                if (linked || !call.name || std::string_view(call.name) != link.filename().string() ||
                    call.fd_path() != link.parent_path().string() || !fs::is_directory(link) ||
                    has_transfer_claim(link))
                    return 0;
                fs::rename(link, temp / "prepared-folder");
                fs::create_directory_symlink(elsewhere, link);
                linked = true;
                return 0;
            });
        }
        ASSERT_OK(run(record));
        faults.reset();
        ASSERT_TRUE(linked) << "the link was put in place";
        EXPECT_EQ(record.snapshot.state, "failed");
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing written through the link";
        EXPECT_TRUE(fs::is_symlink(link));
        for (const auto& failed : record.snapshot.failed) {
            EXPECT_EQ(failed.destination, dst1.string()) << failed.source_path << ": " << failed.reason;
            if (failed.source_path == (temp / "src" / c.linked).string()) {
                EXPECT_EQ(failed.reason,
                          "“" + std::string(c.linked) + "”的路径上有符号链接，凯林不会经过链接写入：请换成实际文件夹后重试");
            }
        }
        const auto b_wav = (source / "Audio" / "b.wav").string();
        EXPECT_TRUE(std::any_of(record.snapshot.failed.begin(), record.snapshot.failed.end(),
                                [&](const auto& failed) { return failed.source_path == b_wav; }));
        EXPECT_FALSE(receipt_at(record, 0, b_wav).has_value());
        EXPECT_EQ(receipt_at(record, 0, (source / "a.mov").string()).has_value(), c.a_mov_copied);
        EXPECT_EQ(read_file(dst2 / "Shoot" / "Audio" / "b.wav"), std::string(70000, 'b'));
        EXPECT_EQ(read_file(dst2 / "Shoot" / "a.mov"), std::string(5000, 'a'));
    }
}

// A stored place that would leave its root (a record edited since it was planned) is refused at
// every root, in words, before anything is written for it; the other files go on.
TEST_F(TransferRunTest, AStoredPlaceThatLeavesItsRootIsRefusedAtEveryRootAndNothingIsWrittenForIt)
{
    struct Case {
        std::string relative;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"../escape.mov", "预设路径不安全:传输落点第 1 段会跳出目标目录"},
        {"Shoot/../../escape.mov", "预设路径不安全:传输落点第 2 段会跳出目标目录"},
        {"Shoot/./a.mov", "预设路径不安全:传输落点第 2 段会跳出目标目录"},
        {"Shoot//a.mov", "预设路径不安全:传输落点第 2 段不是有效文件名"},
    };
    const auto a_mov = (temp / "src" / "Shoot" / "a.mov").string();
    const auto b_wav = (temp / "src" / "Shoot" / "Audio" / "b.wav").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        for (const auto* root : {"dst1", "dst2"})
            fs::remove_all(temp / root / "Shoot");
        Record record = plan("quick");
        for (std::size_t index = 0; index < record.plan.items.size(); ++index)
            if (record.plan.items[index].source == a_mov)
                record.plan.items.set_relative(index, c.relative);
        ASSERT_OK(run(record));
        EXPECT_EQ(record.snapshot.state, "failed");
        std::set<std::string> refused_at;
        for (const auto& failed : record.snapshot.failed) {
            EXPECT_EQ(failed.source_path, a_mov) << failed.reason;
            EXPECT_EQ(failed.reason, c.reason);
            refused_at.insert(failed.destination);
        }
        EXPECT_EQ(refused_at, (std::set<std::string>{(temp / "dst1").string(), (temp / "dst2").string()}));
        EXPECT_FALSE(fs::exists(temp / "escape.mov"));
        for (const auto* root : {"dst1", "dst2"}) {
            EXPECT_FALSE(fs::exists(temp / root / "Shoot" / "a.mov")) << root;
            EXPECT_EQ(read_file(temp / root / "Shoot" / "Audio" / "b.wav"), std::string(70000, 'b')) << root;
            EXPECT_TRUE(receipt_at(record, root == std::string("dst1") ? 0 : 1, b_wav).has_value()) << root;
        }
    }
}

// An import's file routed alone into a category folder the project does not have yet (no folder of
// the plan holds it, so none was prepared for it): the run makes that folder and copies the file
// there, at every root, rather than taking the folder for one deleted under it.
TEST_F(TransferRunTest, AFileRoutedAloneIntoAFolderTheProjectLacksLandsInTheFolderTheRunMakes)
{
    Record record = plan("quick");
    const auto logo = temp / "src" / "Shoot" / "a.mov";
    record.plan.items = {{logo.string(), "04_ASSETS/REFERENCE/a.mov", core::transfer::read_identity(logo).value()}};
    record.plan.preview.files_total = record.snapshot.files_total = 1;
    record.plan.preview.bytes_total = record.snapshot.bytes_total = 5000;
    for (auto& destination : record.snapshot.destinations) {
        destination.files_total = 1;
        destination.bytes_total = 5000;
    }
    ASSERT_OK(run(record));
    EXPECT_EQ(record.snapshot.state, "done") << (record.snapshot.failed.empty() ? "" : record.snapshot.failed[0].reason);
    for (const auto* root : {"dst1", "dst2"})
        EXPECT_TRUE(read_file(temp / root / "04_ASSETS" / "REFERENCE" / "a.mov") == std::string(5000, 'a')) << root;
}

// A deep tree to four roots, within the descriptors a process usually starts with: the folders a
// batch holds open at every root and the folders the copy keeps open must share them.
TEST_F(TransferRunTest, ADeepTreeToFourRootsFitsTheUsualDescriptorLimit)
{
    constexpr int kChains = 120;
    constexpr int kDepth = 6;
    const fs::path tree = temp / "deep" / "Tree";
    for (int chain = 0; chain < kChains; ++chain) {
        fs::path folder = tree / ("chain-" + std::to_string(chain));
        for (int level = 0; level < kDepth; ++level, folder /= "level-" + std::to_string(level)) {
            fs::create_directories(folder);
            write_file(folder / "file.bin", std::to_string(chain * kDepth + level));
        }
    }
    std::vector<fs::path> roots;
    for (int root = 0; root < 4; ++root) {
        roots.push_back(temp / ("deep-dst" + std::to_string(root)));
        fs::create_directories(roots.back());
    }
    Record record = testing::plan_record(tree, roots, "none");

    {
        testing::DescriptorLimit limit(1000);
        ASSERT_OK(run(record));
    }
    ASSERT_EQ(record.snapshot.state, "done")
        << record.snapshot.message.value_or("") << " / "
        << (record.snapshot.failed.empty() ? "" : record.snapshot.failed.front().reason);
    for (const auto& root : roots)
        for (int chain = 0; chain < kChains; chain += 17) {
            fs::path folder = root / "Tree" / ("chain-" + std::to_string(chain));
            for (int level = 0; level < kDepth; ++level, folder /= "level-" + std::to_string(level))
                EXPECT_EQ(read_file(folder / "file.bin"), std::to_string(chain * kDepth + level)) << folder;
        }
}

// The batches of one run share its partials' scope: each destination's ".owner" is written and
// flushed once for the whole run, not once per batch, and once the run is done nothing of the
// scope is left at either destination.
TEST_F(TransferRunTest, TheBatchesOfARunShareOneScopeThatGoesWithTheRun)
{
    const fs::path tree = temp / "many" / "Roll";
    for (int file = 0; file < 1100; ++file) {
        fs::create_directories(tree / fmt::format("folder-{}", file / 100));
        write_file(tree / fmt::format("folder-{}", file / 100) / fmt::format("f{}.bin", file), std::to_string(file));
    }
    for (auto road : testing::kRoads) {
    SCOPED_TRACE(testing::road_name(road));
    testing::TakenRoad taken(road);
    const auto at = temp / (road == testing::Road::Unnamed ? "unnamed" : "named");
    fs::create_directories(at / "dst1");
    fs::create_directories(at / "dst2");
    Record record = testing::plan_record(tree, {at / "dst1", at / "dst2"}, "none");
    std::mutex mutex;
    int owner_flushes = 0;
    int publications = 0;
    {
        // 512 files to a batch at each of the two roots: three batches.
        testing::DescriptorLimit limit(1000);
        testing::SyscallFaults faults;
        faults.on(testing::Sys::fsync, [&](const testing::SysCall& call) {
            if (call.fd_path().ends_with("/.owner")) {
                std::lock_guard lock(mutex);
                ++owner_flushes;
            }
            return 0;
        });
        // Every file published on the road its destination takes, none on the other for want of
        // a descriptor.
        faults.on(testing::publication_call(road), [&](const testing::SysCall& call) {
            if (testing::publishes_partial(road, call)) {
                std::lock_guard lock(mutex);
                ++publications;
            }
            return 0;
        });
        ASSERT_OK(run(record));
    }
    ASSERT_EQ(record.snapshot.state, "done") << (record.snapshot.failed.empty() ? "" : record.snapshot.failed[0].reason);
    EXPECT_EQ(publications, 2200);
    EXPECT_EQ(owner_flushes, 2);
    for (const auto* root : {"dst1", "dst2"}) {
        EXPECT_FALSE(fs::exists(at / root / ".kelvarin" / "copy-partials")) << root;
        EXPECT_EQ(read_file(at / root / "Roll" / "folder-10" / "f1099.bin"), "1099") << root;
    }
    }
}

// Each destination is flushed to its medium (an fsync, which ends with the device's cache flush
// where the batches' flush of the whole file system does not) after its last file landed and
// before the transfer says it is done. A flush that fails fails that destination; the other is done.
TEST_F(TransferRunTest, EveryDestinationIsFlushedToItsMediumBeforeTheTransferSaysItIsDone)
{
    for (auto road : testing::kRoads)
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fmt::format("{}, {}", testing::road_name(road),
                                 fails ? "the first destination's flush fails" : "every flush succeeds"));
        testing::TakenRoad taken(road);
        const auto at = temp / (road == testing::Road::Unnamed ? "unnamed" : "named") / (fails ? "failing" : "flushed");
        std::vector<std::string> roots;
        for (const auto* name : {"dst1", "dst2"}) {
            fs::create_directories(at / name);
            roots.push_back(fs::canonical(at / name).string());
        }
        Record record = testing::plan_record(temp / "src" / "Shoot", {at / "dst1", at / "dst2"}, "none");
        std::mutex mutex;
        std::vector<std::pair<std::string, std::size_t>> steps;   // a file published or the root flushed, per root
        {
            testing::SyscallFaults faults;
            faults.on(testing::publication_call(road), [&](const testing::SysCall& call) {
                const auto path = call.fd_path() + "/";
                for (std::size_t root = 0; root < roots.size(); ++root)
                    if (testing::publishes_partial(road, call) && path.starts_with(roots[root] + "/")) {
                        std::lock_guard lock(mutex);
                        steps.emplace_back("published", root);
                    }
                return 0;
            });
            faults.on(testing::Sys::fsync, [&](const testing::SysCall& call) {
                const auto path = call.fd_path();
                for (std::size_t root = 0; root < roots.size(); ++root)
                    if (path == roots[root]) {
                        std::lock_guard lock(mutex);
                        const bool landed = std::count(steps.begin(), steps.end(), std::pair<std::string, std::size_t>{"published", 0}) > 0;
                        steps.emplace_back("flushed", root);
                        if (fails && root == 0 && landed)   // its files' flush at the end, not its folders' before
                            return EIO;
                    }
                return 0;
            });
            ASSERT_OK(run(record));
        }
        for (std::size_t root = 0; root < roots.size(); ++root) {
            std::vector<std::string> at_root;
            for (const auto& [step, where] : steps)
                if (where == root)
                    at_root.push_back(step);
            ASSERT_FALSE(at_root.empty()) << root;
            EXPECT_EQ(at_root.back(), "flushed") << root << ": its last file landed after its last flush";
            EXPECT_EQ(std::count(at_root.begin(), at_root.end(), "published"), 2) << root;
        }
        const auto& first = record.snapshot.destinations[0];
        EXPECT_EQ(first.state, fails ? "failed" : "done");
        if (fails) {
            EXPECT_NE(first.message.value_or("").find("目的地完整刷盘失败"), std::string::npos) << first.message.value_or("");
        }
        EXPECT_EQ(record.snapshot.destinations[1].state, "done");
        EXPECT_EQ(record.snapshot.state, fails ? "failed" : "done");
    }
}

TEST_F(TransferRunTest, ARetryWhoseFilesAreAllCommittedCopiesNothingAndVerifiesEveryFileAgain)
{
    Record first = plan("none");
    ASSERT_OK(run(first));
    const auto copied = temp / "dst2" / "Shoot" / "Audio" / "b.wav";
    const auto inode = inode_of(copied);

    Record again = first;
    again.snapshot.files_done = again.snapshot.bytes_done = 0;
    for (auto& destination : again.snapshot.destinations)
        destination.files_done = destination.bytes_done = 0;
    ASSERT_OK(run(again));
    EXPECT_EQ(again.snapshot.state, "done");
    EXPECT_EQ(again.snapshot.files_done, 2u);
    EXPECT_EQ(again.snapshot.bytes_done, 75000u);
    EXPECT_EQ(inode_of(copied), inode);   // not copied again
    for (const auto& destination : again.snapshot.destinations) {
        EXPECT_EQ(destination.files_done, 2u);
        EXPECT_EQ(destination.bytes_done, 75000u);
    }
}

// The folders a run made itself held nothing of anyone's when they took their names, so their
// files' names are not looked at before they are written; a file someone puts at one meanwhile is
// still never replaced (the copy takes a conflict name). A folder claimed by an earlier attempt is
// looked into as before: a copy it already holds, whose receipt never came, is found in place and
// kept, not copied again beside itself.
TEST_F(TransferRunTest, AFileSomeoneElsePutsInAFolderTheRunMadeIsNeverReplacedAndEarlierFoldersAreLookedInto)
{
    const auto at_first = temp / "dst1" / "Shoot" / "Audio" / "b.wav";
    const auto conflict = temp / "dst1" / "Shoot" / "Audio" / "b_conflict-1.wav";
    Record record = plan("none");
    {
        testing::SyscallFaults faults;
        // The first partial written: every folder is in place, and no file has been published.
        faults.before_nth_partial_write(1, [&] { write_file(at_first, "someone else's"); });
        ASSERT_OK(run(record));
    }
    EXPECT_EQ(read_file(at_first), "someone else's");
    EXPECT_EQ(read_file(conflict), std::string(70000, 'b'));
    EXPECT_EQ(read_file(temp / "dst2" / "Shoot" / "Audio" / "b.wav"), std::string(70000, 'b'));
    EXPECT_EQ(record.snapshot.state, "done");

    // The retry's folders are the earlier attempt's: a copy found there whose receipt is missing
    // is this file's, kept as it is.
    fs::remove(at_first);
    fs::rename(conflict, at_first);
    const auto inode = inode_of(at_first);
    const auto source = (temp / "src" / "Shoot" / "Audio" / "b.wav").string();
    const auto place = *store::transfer::ReceiptKeys(record.plan).place_of(entry_key(0, source));
    Record again = record;
    again.completed.erase(0, place.item);
    ASSERT_OK(run(again));
    EXPECT_EQ(again.snapshot.state, "done");
    EXPECT_EQ(inode_of(at_first), inode);
    EXPECT_FALSE(fs::exists(conflict));
    EXPECT_EQ(again.completed.find(0, place.item)->relative, "Shoot/Audio/b.wav");
}

// A completed file that holds other bytes than were published is not provably the transfer's own
// write: it stays, and the failure names it and the way on. Once the user has moved it away, the
// retry copies it again and ends done.
TEST_F(TransferRunTest, ATamperedCompletedFileIsLeftUntouchedNamedAndCopiedAgainOnceMovedAway)
{
    Record first = plan();
    ASSERT_OK(run(first));
    const auto tampered = temp / "dst1" / "Shoot" / "a.mov";
    write_file(tampered, std::string(5000, 'x'));   // same size, other content

    Record again = first;
    ASSERT_OK(run(again));
    EXPECT_EQ(read_file(tampered), std::string(5000, 'x'));
    EXPECT_EQ(again.snapshot.state, "failed");
    EXPECT_EQ(again.snapshot.destinations[0].state, "failed");
    const std::string named = "“Shoot/a.mov”拷好之后又有变化，已原样保留；请核对后把它移走，重试会重新拷入";
    EXPECT_EQ(again.snapshot.destinations[0].message, named);
    EXPECT_EQ(again.snapshot.destinations[1].state, "done");
    ASSERT_EQ(again.snapshot.failed.size(), 1u);
    EXPECT_EQ(again.snapshot.failed[0].destination, (temp / "dst1").string());

    fs::rename(tampered, temp / "looked at");
    Record last = again;
    last.snapshot.failed.clear();   // as a retry starts its attempt
    ASSERT_OK(run(last));
    EXPECT_EQ(last.snapshot.state, "done");
    EXPECT_EQ(read_file(tampered), std::string(5000, 'a'));
    EXPECT_EQ(read_file(temp / "looked at"), std::string(5000, 'x'));
}

TEST_F(TransferRunTest, EveryFileAFullDestinationDidNotTakeSaysItIsFull)
{
    write_file(temp / "src" / "Shoot" / "c.mov", std::string(6000, 'c'));
    Record record = plan();
    {
        testing::SyscallFaults faults;
        faults.fail_nth_partial_write(1, ENOSPC);   // the first partial meets a full disk
        ASSERT_OK(run(record));
    }
    EXPECT_EQ(record.snapshot.state, "failed");
    std::map<std::string, std::vector<std::string>> reasons;   // by destination
    for (const auto& failed : record.snapshot.failed)
        reasons[failed.destination].push_back(failed.reason);
    ASSERT_EQ(reasons.size(), 1u) << "one destination was full";
    EXPECT_EQ(reasons.begin()->second, std::vector<std::string>(3, "目标盘空间不足"));
}

// Sums what the run's progress announcements carry, without keeping them.
class FailureCountingSink final : public TransferSink {
public:
    void emit(std::string_view event, const store::transfer::TransferTaskSnapshot& snapshot) override
    {
        if (event != kProgressEvent)
            return;
        ++announcements;
        failures_sent += snapshot.failed.size();
    }
    std::size_t announcements = 0;
    std::size_t failures_sent = 0;
};

// A destination that fills up early names every later file among the failures; the run still
// announces its progress without sending that growing list after every file.
TEST_F(TransferRunTest, AFullDestinationsGrowingFailureListIsNotSentAfterEveryFile)
{
    const auto roll = temp / "Roll";
    fs::create_directories(roll);
    constexpr std::size_t kFiles = 2500;   // several publications
    for (std::size_t n = 0; n < kFiles; ++n)
        write_file(roll / fmt::format("c{:05}.wav", n), "x");
    auto record = testing::plan_record(roll, {temp / "dst1", temp / "dst2"}, "none");
    auto sink = std::make_shared<FailureCountingSink>();
    auto counted = TransferService::setup(testing::open_test_catalogue(temp / "counted.db"), sink,
                                          testing::test_transfer_environment());
    ASSERT_OK(counted);
    {
        testing::SyscallFaults faults;
        faults.fail_nth_partial_write(1, ENOSPC);   // the first partial meets a full disk
        ProgressSlot slot;
        ASSERT_OK(testing::run_files(*counted, record, cancel, slot));
    }
    ASSERT_EQ(record.snapshot.failed.size(), kFiles) << "every file is missing at the full destination";
    EXPECT_EQ(record.snapshot.files_done, kFiles) << "and landed at the other";
    EXPECT_GT(sink->announcements, kFiles / 64) << "progress is still announced as the run goes";
    // A run announces about two steps per file: after every one of them the list would be sent
    // kFiles² times in all (over six million names here).
    EXPECT_LT(sink->failures_sent, 200 * kFiles);
}

TEST_F(TransferRunTest, APublicationAnnouncedBeforeAStopIsSettledByWhatTheDiskHolds)
{
    Record first = plan();
    ASSERT_OK(run(first));
    const auto source = (temp / "src" / "Shoot" / "a.mov").string();
    const auto place = *store::transfer::ReceiptKeys(first.plan).place_of(entry_key(0, source));
    Record stopped = first;
    // As if the stop came after the intents were saved: one copy landed, the other never did.
    for (std::size_t root : {0u, 1u}) {
        stopped.pending_publications[entry_key(root, source)] = *stopped.completed.find(root, place.item);
        stopped.completed.erase(root, place.item);
    }
    fs::remove(temp / "dst2" / "Shoot" / "a.mov");
    const auto inode = inode_of(temp / "dst1" / "Shoot" / "a.mov");

    ASSERT_OK(run(stopped));
    EXPECT_EQ(stopped.snapshot.state, "done");
    EXPECT_TRUE(stopped.pending_publications.empty());
    EXPECT_EQ(inode_of(temp / "dst1" / "Shoot" / "a.mov"), inode);
    EXPECT_EQ(read_file(temp / "dst2" / "Shoot" / "a.mov"), std::string(5000, 'a'));
}

TEST_F(TransferRunTest, CancelBeforeTheRunWritesNothing)
{
    Record record = plan();
    cancel = true;
    EXPECT_ERROR_TEXT(run(record), "已取消");
    EXPECT_EQ(testing::entries_of(temp / "dst1"), std::vector<std::string>{"foreign.txt"});
    EXPECT_TRUE(sink->events.empty());
}

TEST_F(TransferRunTest, ASourceChangedAfterPlanningStopsTheStartChecks)
{
    const auto shoot = temp / "src" / "Shoot";
    struct Case {
        std::string_view name;
        std::function<void(Record&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"a file rewritten", [&](Record&) { write_file(shoot / "a.mov", std::string(5001, 'a')); },
         "来源已变化，请重新预检：" + (shoot / "a.mov").string()},
        {"a folder's time changed",
         [&](Record&) {
             const auto audio = shoot / "Audio";
             fs::last_write_time(audio, fs::last_write_time(audio) + std::chrono::seconds(1));
         },
         "来源目录已变化，请重新预检：" + (shoot / "Audio").string()},
        // A stored plan whose folder item and planned folder disagree: the item is checked on its own.
        {"a folder item unlike its planned folder",
         [&](Record& record) {
             core::transfer::TransferItems changed;
             for (auto item : record.plan.items) {
                 if (item.source == (shoot / "Audio").string())
                     item.identity.modified_nanos += 1;
                 changed.add(item);
             }
             record.plan.items = std::move(changed);
         },
         "来源已变化，请重新预检：" + (shoot / "Audio").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record record = plan();
        c.change(record);
        EXPECT_ERROR_TEXT(run(record), c.error);
        EXPECT_EQ(testing::entries_of(temp / "dst2"), std::vector<std::string>{});
    }
}

// Each stop point of the directory claim, as disk state plus record, then one more preparation.
struct ClaimCase {
    std::string_view name;
    bool reserved;             // a pending entry with the token
    bool observed;             // … and the directory's identity
    bool owned;                // the identity in claimed_directories
    bool directory;            // the directory exists
    bool marker;               // … carrying the token
    std::string_view error;    // "" = prepared
    bool pending_left;         // the pending entry stays
};
constexpr ClaimCase kClaimCases[] = {
    {"absent", false, false, false, false, false, "", false},
    {"foreign directory before the first run", false, false, false, true, false, "目录落点已被占用，保留原目录", false},
    {"reserved, stopped before creating", true, false, false, false, false, "", false},
    {"reserved, created but unmarked", true, false, false, true, false, "待恢复传输目录缺少匹配的归属标记，已保留原目录", true},
    {"reserved, marked, identity not stored", true, false, false, true, true, "", false},
    {"observed", true, true, false, true, true, "", false},
    {"observed, directory gone", true, true, false, false, false, "待恢复传输目录已经消失，已停止自动认领", true},
    {"observed, marker gone", true, true, false, true, false, "待恢复传输目录缺少匹配的归属标记，已保留原目录", true},
    {"cleaning, marker still there", true, true, true, true, true, "", false},
    {"cleaning, marker removed", true, true, true, true, false, "", false},
    {"owned", false, false, true, true, false, "", false},
};

// Folders announce progress once prepared, files only once their batch is copied: in the tree
// below, the first progress comes before any file was looked at, the second after "c1.mov" and
// "c2.mov" joined the batch.
using testing::ProgressSinkHook;

// The files of one source tree share a batch. A source gone at its turn ends the run there, after
// the files checked before it were copied; one removed after it joined the batch fails alone.
TEST_F(TransferRunTest, ASourceRemovedDuringTheRunCostsOnlyItselfAndTheFilesCheckedBeforeItAreCopied)
{
    struct Case {
        std::string_view what;
        int at_progress;
        std::string_view removed;
        bool run_ends;
        std::vector<std::string_view> copied;
    };
    const Case cases[] = {
        {"gone at its turn", 1, "z.mov", true, {"c1.mov", "c2.mov", "sub/d1.mov"}},
        {"gone after it joined the batch", 2, "c1.mov", false, {"c2.mov", "sub/d1.mov", "z.mov"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what));
        const auto here = temp / ("case-" + std::to_string(&c - cases));
        const auto roll = here / "Roll";
        fs::create_directories(roll / "sub");
        for (auto name : {"c1.mov", "c2.mov", "sub/d1.mov", "z.mov"})
            write_file(roll / name, std::string(4000, name[0]));
        const std::vector<fs::path> destinations = {here / "dst1", here / "dst2"};
        for (const auto& destination : destinations)
            fs::create_directories(destination);
        const auto gone = roll / c.removed;
        auto record = testing::plan_record(roll, destinations);
        auto hooked = TransferService::setup(testing::open_test_catalogue(here),
                                             std::make_shared<ProgressSinkHook>(c.at_progress, [&] { fs::remove(gone); }),
                                             testing::test_transfer_environment());
        ASSERT_OK(hooked);
        ProgressSlot slot;
        auto ran = testing::run_files(*hooked, record, cancel, slot);
        EXPECT_EQ(ran.is_error(), c.run_ends) << testing::error_text(ran);
        if (c.run_ends) {
            EXPECT_ERROR_TEXT(ran, "来源已不在原处：" + gone.string());
            // The file that did not arrive is named at each destination, not only by the message.
            ASSERT_EQ(record.snapshot.failed.size(), 2u);
            for (std::size_t root = 0; root < 2; ++root) {
                EXPECT_EQ(record.snapshot.failed[root].source_path, gone.string());
                EXPECT_EQ(record.snapshot.failed[root].destination, destinations[root].string());
                EXPECT_EQ(record.snapshot.failed[root].reason, "源文件已不在原处");
            }
        }
        for (std::size_t root = 0; root < 2; ++root) {
            for (auto name : c.copied) {
                const auto receipt = receipt_at(record, root, (roll / name).string());
                ASSERT_TRUE(receipt.has_value()) << name << " at " << destinations[root];
                EXPECT_EQ(read_file(destinations[root] / receipt->relative), read_file(roll / name));
            }
            EXPECT_FALSE(receipt_at(record, root, gone.string()).has_value());
            EXPECT_FALSE(fs::exists(destinations[root] / "Roll" / c.removed));
        }
        EXPECT_EQ(record.snapshot.files_done, c.copied.size());
        if (c.run_ends)
            continue;
        // The run went on to its end: the removed file is its only failure, at both destinations.
        EXPECT_EQ(record.snapshot.state, "failed");
        ASSERT_EQ(record.snapshot.failed.size(), 2u);
        for (std::size_t root = 0; root < 2; ++root) {
            EXPECT_EQ(record.snapshot.failed[root].source_path, gone.string());
            EXPECT_EQ(record.snapshot.failed[root].destination, destinations[root].string());
            EXPECT_EQ(record.snapshot.failed[root].reason, "源文件已不在原处");
            EXPECT_EQ(record.snapshot.destinations[root].files_done, c.copied.size());
        }
    }
}

TEST_F(TransferRunTest, EveryStopPointOfTheDirectoryClaimResumesOrIsRefusedLeavingTheDirectoryAsFound)
{
    for (const auto& c : kClaimCases) {
        SCOPED_TRACE(std::string(c.name));
        const auto root = temp / ("root-" + std::to_string(&c - kClaimCases));
        fs::create_directories(root);
        write_file(root / "foreign.txt", "keep");
        const auto target = root / "Shoot";
        Record record = testing::plan_record(temp / "src" / "Shoot", {root});
        const auto key = entry_key(0, "Shoot");
        if (c.directory) {
            fs::create_directory(target);
            write_file(root / "Shoot-sibling", "keep");
            if (c.marker) {
                ASSERT_EQ(::setxattr(target.c_str(), kTransferClaimXattr, kTransferToken.data(), kTransferToken.size(), XATTR_CREATE), 0);
            }
        }
        std::optional<core::Identity> identity;
        if (c.directory)
            identity = core::transfer::read_identity(target).value();
        else if (c.observed)
            identity = core::Identity{1, 999999, 0, 0, true};
        if (c.reserved)
            record.pending_directories[key] =
                DirectoryPublication{std::string(kTransferToken), std::nullopt, c.observed ? identity : std::nullopt};
        if (c.owned)
            record.claimed_directories[key] = *identity;

        auto guard = core::StableDirectoryGuard::acquire(root, "传输目的地根目录", false);
        ASSERT_OK(guard);
        auto prepared = prepare_directory_at_guard(*service, record, 0, root.string(), "Shoot", *guard);
        if (c.error.empty()) {
            ASSERT_OK(prepared);
            EXPECT_TRUE(fs::is_directory(target));
            EXPECT_FALSE(has_transfer_claim(target));
            EXPECT_TRUE(record.claimed_directories.contains(key));
            EXPECT_EQ(record.claimed_directories.at(key), core::transfer::read_identity(target).value());
        } else {
            EXPECT_ERROR_TEXT(prepared, std::string(c.error));
            EXPECT_EQ(fs::is_directory(target), c.directory);
            if (c.directory) {
                EXPECT_EQ(has_transfer_claim(target), c.marker);
                EXPECT_TRUE(testing::entries_of(target).empty());
            }
            EXPECT_FALSE(record.claimed_directories.contains(key));
        }
        EXPECT_EQ(record.pending_directories.contains(key), c.pending_left);
        EXPECT_EQ(read_file(root / "foreign.txt"), "keep");

        // The catalogue holds the same claim state as the record in memory.
        ASSERT_OK(service->persist(record));
        ASSERT_OK(service->persist(record));
        const Record saved = stored(record.snapshot.id);
        EXPECT_EQ(saved.claimed_directories, record.claimed_directories);
        EXPECT_EQ(saved.pending_directories, record.pending_directories);
    }
}

// A new folder is made under a staging name and marked before it takes its place; a stop in
// between leaves it there for the retry, which takes it up. Only an empty one, or one carrying
// the task's own mark, is taken.
TEST_F(TransferRunTest, AFolderLeftUnderItsStagingNameIsTakenUpByTheRetry)
{
    struct Case {
        std::string_view name;
        bool marked;
        bool holds_a_file;
        std::string_view error;   // "" = prepared
    };
    const Case cases[] = {
        {"made, stopped before its mark", false, false, ""},
        {"marked, stopped before its rename", true, false, ""},
        {"unmarked and no longer empty", false, true, "待恢复传输目录缺少匹配的归属标记，已保留原目录"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const auto root = temp / ("staged-" + std::to_string(&c - cases));
        const auto staged = root / (".kelvarin-folder-" + std::string(kTransferToken));
        fs::create_directories(staged);
        if (c.marked) {
            ASSERT_EQ(::setxattr(staged.c_str(), kTransferClaimXattr, kTransferToken.data(), kTransferToken.size(),
                                 XATTR_CREATE),
                      0);
        }
        if (c.holds_a_file)
            write_file(staged / "someone.txt", "keep");
        Record record = testing::plan_record(temp / "src" / "Shoot", {root});
        const auto key = entry_key(0, "Shoot");
        record.pending_directories[key] = DirectoryPublication{std::string(kTransferToken), std::nullopt, std::nullopt};
        const auto staged_inode = inode_of(staged);

        auto guard = core::StableDirectoryGuard::acquire(root, "传输目的地根目录", false);
        ASSERT_OK(guard);
        auto prepared = prepare_directory_at_guard(*service, record, 0, root.string(), "Shoot", *guard);
        if (c.error.empty()) {
            ASSERT_OK(prepared);
            EXPECT_EQ(inode_of(root / "Shoot"), staged_inode) << "the staged folder took its place";
            EXPECT_FALSE(has_transfer_claim(root / "Shoot"));
            EXPECT_EQ(testing::entries_of(root), std::vector<std::string>{"Shoot"});
            EXPECT_EQ(record.claimed_directories.at(key), core::transfer::read_identity(root / "Shoot").value());
            EXPECT_FALSE(record.pending_directories.contains(key));
        } else {
            EXPECT_ERROR_TEXT(prepared, std::string(c.error));
            EXPECT_EQ(read_file(staged / "someone.txt"), "keep");
            EXPECT_FALSE(fs::exists(root / "Shoot"));
        }
    }
}

// A stopped transfer that the user then cancels instead of retrying: no retry will take up the
// folders it left under their staging names, so the cancelled run removes the empty ones that
// are the task's own and keeps anything else as it is, still recorded.
TEST_F(TransferRunTest, ACancelledTaskRemovesTheFoldersItLeftUnderTheirStagingNames)
{
    struct Case {
        std::string_view name;
        std::string_view mark;   // "" = none
        bool holds_a_file;
        bool removed;
    };
    const Case cases[] = {
        {"marked, stopped before its rename", kTransferToken, false, true},
        {"made, stopped before its mark", "", false, true},
        {"holding a file", "", true, false},
        {"carrying another task's mark", "0123456789abcdef0123456789abcdef", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const auto root = temp / ("cancelled-" + std::to_string(&c - cases));
        const auto staged = root / (".kelvarin-folder-" + std::string(kTransferToken));
        fs::create_directories(staged);
        if (!c.mark.empty()) {
            ASSERT_EQ(::setxattr(staged.c_str(), kTransferClaimXattr, c.mark.data(), c.mark.size(), XATTR_CREATE), 0);
        }
        if (c.holds_a_file)
            write_file(staged / "someone.txt", "keep");
        Record record = testing::plan_record(temp / "src" / "Shoot", {root});
        const auto key = entry_key(0, "Shoot");
        record.pending_directories[key] = DirectoryPublication{std::string(kTransferToken), std::nullopt, std::nullopt};
        ASSERT_OK(service->persist(record));

        auto cancelled = std::make_shared<std::atomic<bool>>(true);
        run_transfer(*service, record, cancelled, Result<void>());
        EXPECT_EQ(record.snapshot.state, "cancelled");
        EXPECT_EQ(fs::exists(staged), !c.removed);
        EXPECT_EQ(record.pending_directories.contains(key), !c.removed);
        EXPECT_EQ(stored(record.snapshot.id).pending_directories, record.pending_directories);
        if (c.holds_a_file) {
            EXPECT_EQ(read_file(staged / "someone.txt"), "keep");
        }
        EXPECT_FALSE(fs::exists(root / "Shoot"));
    }
}

TEST_F(TransferRunTest, ADirectoryClaimResumedFromTheCatalogueAfterAStopBeforeItsDirectoryWasMade)
{
    Record record = testing::plan_record(temp / "src" / "Shoot", {temp / "dst1"});
    ASSERT_OK(service->persist(record));
    const auto key = entry_key(0, "Shoot");
    record.pending_directories[key] = DirectoryPublication{std::string(kTransferToken), std::nullopt, std::nullopt};
    ASSERT_OK(service->persist_entry(record, store::transfer::RecordMap::PendingDirectories, key));

    // Only the entry row holds the reservation: loading folds it in and marks the task interrupted.
    auto reloaded = TransferService::setup(service->db(), sink, testing::test_transfer_environment());
    ASSERT_OK(reloaded);
    auto loaded = reloaded->record(record.snapshot.id);
    ASSERT_OK(loaded);
    EXPECT_EQ(loaded->snapshot.state, "interrupted");
    EXPECT_EQ(loaded->pending_directories.at(key).token, std::string(kTransferToken));
}

// A stop between creating a folder and marking it leaves a folder a retry cannot prove its own
// (it refuses it). No flush runs in that window, so the window is as short as two calls.
TEST_F(TransferRunTest, ANewFolderIsMarkedBeforeAnyFlushRuns)
{
    Record record = testing::plan_record(temp / "src" / "Shoot", {temp / "dst1"});
    ASSERT_OK(service->persist(record));
    const auto root = temp / "dst1";
    auto guard = core::StableDirectoryGuard::acquire(root, "传输目的地根目录", false);
    ASSERT_OK(guard);
    int flushes_before_the_mark = 0;
    bool marked = false;   // the mark is removed again once the folder is recorded as owned
    {
        testing::SyscallFaults faults;
        faults.on(testing::Sys::fsync, [&](const testing::SysCall&) {
            marked = marked || has_transfer_claim(root / "Shoot");
            if (fs::exists(root / "Shoot") && !marked)
                ++flushes_before_the_mark;
            return 0;
        });
        ASSERT_OK(prepare_directory_at_guard(*service, record, 0, root.string(), "Shoot", *guard));
    }
    EXPECT_TRUE(marked);
    EXPECT_EQ(flushes_before_the_mark, 0);
    EXPECT_TRUE(fs::is_directory(root / "Shoot"));
    EXPECT_FALSE(has_transfer_claim(root / "Shoot")) << "the mark goes once the folder is recorded as owned";
}

// Every descriptor reports a file system without no-replace rename: the exclusive-publish road.
class ExclusiveVolumeTypes final : public platform::FilesystemTypes {
public:
    Result<std::string> type_name(int) const override { return std::string("nfs"); }
};

TEST_F(TransferRunTest, OnAnExclusiveVolumeADirectoryIsOwnedWithoutAMarkAndAnUnrecordedOneIsNeverTaken)
{
    static const ExclusiveVolumeTypes exclusive;
    const auto root = temp / "dst1";
    auto guard = core::StableDirectoryGuard::acquire(root, "传输目的地根目录", false, exclusive);
    ASSERT_OK(guard);
    Record record = testing::plan_record(temp / "src" / "Shoot", {root});
    const auto key = entry_key(0, "Shoot");

    ASSERT_OK(prepare_directory_at_guard(*service, record, 0, root.string(), "Shoot", *guard));
    EXPECT_TRUE(record.claimed_directories.contains(key));
    EXPECT_TRUE(record.pending_directories.empty());
    EXPECT_FALSE(has_transfer_claim(root / "Shoot"));
    ASSERT_OK(prepare_directory_at_guard(*service, record, 0, root.string(), "Shoot", *guard));   // compares only

    // A directory whose creation the record never announced: someone else's.
    fs::create_directory(root / "Other");
    auto refused = prepare_directory_at_guard(*service, record, 0, root.string(), "Other", *guard);
    ASSERT_TRUE(refused.is_error());
    EXPECT_TRUE(refused.error().message().starts_with("目录落点已被占用或无法创建：")) << refused.error().message();
    EXPECT_FALSE(record.claimed_directories.contains(entry_key(0, "Other")));
    EXPECT_TRUE(fs::is_directory(root / "Other"));
}

// A stop between making a folder and saving it as claimed left it under its name; its creation
// was recorded as imminent first, so the retry takes it up while it is empty and refuses it once
// someone has put a file in it.
TEST_F(TransferRunTest, OnAnExclusiveVolumeAFolderWhoseCreationWasRecordedIsTakenUpOnlyWhileEmpty)
{
    static const ExclusiveVolumeTypes exclusive;
    for (const bool holds_a_file : {false, true}) {
        SCOPED_TRACE(holds_a_file ? "holds a file" : "empty");
        const auto root = temp / (holds_a_file ? "full" : "empty");
        fs::create_directories(root / "Shoot");
        if (holds_a_file)
            write_file(root / "Shoot" / "theirs.txt", "keep");
        auto guard = core::StableDirectoryGuard::acquire(root, "传输目的地根目录", false, exclusive);
        ASSERT_OK(guard);
        Record record = testing::plan_record(temp / "src" / "Shoot", {root});
        const auto key = entry_key(0, "Shoot");
        record.pending_directories[key] = DirectoryPublication{std::string(kTransferToken), std::nullopt, std::nullopt};

        auto prepared = prepare_directory_at_guard(*service, record, 0, root.string(), "Shoot", *guard);
        if (!holds_a_file) {
            ASSERT_OK(prepared);
            EXPECT_EQ(record.claimed_directories.at(key), core::transfer::read_identity(root / "Shoot").value());
            EXPECT_TRUE(record.pending_directories.empty());
        } else {
            ASSERT_TRUE(prepared.is_error());
            EXPECT_TRUE(prepared.error().message().starts_with("目录落点已被占用或无法创建：")) << prepared.error().message();
            EXPECT_EQ(read_file(root / "Shoot" / "theirs.txt"), "keep");
            EXPECT_FALSE(record.claimed_directories.contains(key));
            EXPECT_TRUE(record.pending_directories.contains(key));
        }
    }
}


// A destination whose disk takes no writes (here mounted again read-only after the plan) fails
// alone, its every folder and file saying its disk is read-only by its name, not that its folders
// are taken or their parent unusable; the other is done.
TEST_F(TransferRunTest, ADestinationOnADiskTakingNoWritesFailsAloneSayingItIsReadOnly)
{
    kelvarin::testing::ScratchVolume disk(kelvarin::testing::ScratchVolume::Kind::Memory, temp / "dst1");
    if (!disk.ready())
        GTEST_SKIP() << disk.why_not();
    Record record = plan();
    ASSERT_TRUE(disk.remount_read_only());
    ASSERT_OK(run(record));
    constexpr std::string_view kReadOnly =
        "传输目的地所在的磁盘“dst1”是只读的，无法写入；请换一块可写的磁盘，或把它重新挂载为可写后再试";
    EXPECT_EQ(record.snapshot.state, "failed");
    ASSERT_EQ(record.snapshot.destinations.size(), 2u);
    EXPECT_EQ(record.snapshot.destinations[0].state, "failed");
    EXPECT_EQ(record.snapshot.destinations[0].message.value_or(""), kReadOnly);
    EXPECT_EQ(record.snapshot.destinations[1].state, "done");
    ASSERT_FALSE(record.snapshot.failed.empty());
    for (const auto& failed : record.snapshot.failed) {
        EXPECT_EQ(failed.destination, (temp / "dst1").string());
        EXPECT_EQ(failed.reason, kReadOnly);
    }
    EXPECT_EQ(read_file(temp / "dst2" / "Shoot" / "Audio" / "b.wav"), std::string(70000, 'b'));
}

}  // namespace
}  // namespace kelvarin::tasks::transfer
