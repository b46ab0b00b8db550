// Faults inside one batch of files published together: a file that cannot be copied in the middle
// of the batch, and a SIGKILL at each step of the batch's publication (partials being flushed,
// receipts committed but nothing renamed, half the renames done, every rename done but their
// folders not flushed). The files around the fault keep true receipts, nothing is published
// without its receipt, and a retry ends done with every file equal, none twice, no partial left.

#include "core/encoding/uuid.hpp"
#include "support/null_task_sink.hpp"
#include "support/partial_roads.hpp"
#include "support/syscall_faults.hpp"
#include "support/write_back_errors.hpp"
#include "tasks/manager.hpp"
#include "tasks/transfer/transfer_execution.hpp"
#include "tasks/transfer/transfer_runner.hpp"
#include "transfer_fixture.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <set>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kelvarin::tasks::transfer {
namespace {

namespace fs = std::filesystem;
using store::transfer::entry_key;
using testing::read_file;
using testing::receipt_at;
using testing::Road;
using testing::Sys;
using testing::SysCall;
using testing::SyscallFaults;
using testing::write_file;

// One source tree of `folders` × `files` small files plus whatever a test adds; every file lands
// in one batch (one source tree, well under the batch's limits).
class TransferBatchFault : public ::testing::Test {
protected:
    // A new, empty temporary directory for the next case.
    void fresh()
    {
        dir.emplace();
        temp = dir->path();
    }
    void SetUp() override { fresh(); }

    fs::path source() const { return temp / "src" / "Shoot"; }
    fs::path copy_of(const fs::path& file) const { return temp / "dst" / "Shoot" / fs::relative(file, source()); }

    // Four files in two folders, and the two destination folders "dst" and "dst2".
    void make_four_files_and_two_destinations()
    {
        fs::create_directories(source() / "z");
        for (const auto* name : {"a.bin", "b.bin", "z/c.bin", "z/d.bin"})
            write_file(source() / name, std::string(4000, name[0]));
        fs::create_directories(temp / "dst");
        fs::create_directories(temp / "dst2");
    }

    void make_tree(int folders, int files)
    {
        for (int folder = 0; folder < folders; ++folder) {
            fs::create_directories(source() / ("roll-" + std::to_string(folder)));
            for (int i = 0; i < files; ++i)
                write_file(source() / ("roll-" + std::to_string(folder)) / ("clip-" + std::to_string(i) + ".bin"),
                           std::string(3000 + 97 * i + folder, static_cast<char>('a' + (i + folder) % 26)));
        }
        fs::create_directories(temp / "dst");
        write_file(temp / "dst" / "foreign.txt", "not ours");
    }

    std::vector<fs::path> source_files() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(source()))
            if (entry.is_regular_file())
                found.push_back(entry.path());
        return found;
    }

    // Every file equal at the destination, nothing more there (no second copy under another
    // name), and the foreign file untouched.
    void expect_every_file_equal_once() const
    {
        const auto files = source_files();
        for (const auto& file : files)
            EXPECT_EQ(read_file(copy_of(file)), read_file(file)) << file;
        std::size_t copies = 0;
        for (const auto& entry : fs::recursive_directory_iterator(temp / "dst" / "Shoot"))
            copies += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(copies, files.size());
        // A killed run's scope folder may stay until the next copy into this destination clears
        // it; a partial never outlives the retry.
        for (const auto& entry : fs::recursive_directory_iterator(temp / "dst"))
            EXPECT_FALSE(entry.path().native().ends_with(".kvpart")) << entry.path();
        EXPECT_EQ(read_file(temp / "dst" / "foreign.txt"), "not ours");
    }

    std::optional<testing::TempDir> dir;
    fs::path temp;
};

TEST_F(TransferBatchFault, AFileFailingInTheMiddleOfABatchLeavesTheOthersPublishedWithTrueReceipts)
{
    make_tree(2, 12);
    // Sorted after roll-0's clips and before roll-1's: in the middle of the one batch.
    const auto broken = source() / "roll-0" / "z-broken.bin";
    write_file(broken, std::string(5000, 'z'));
    auto record = testing::plan_record(source(), {temp / "dst"}, "quick");
    auto service = TransferService::setup(testing::open_test_catalogue(temp),
                                          std::make_shared<testing::RecordingTransferSink>(),
                                          testing::test_transfer_environment());
    ASSERT_OK(service);
    std::atomic<bool> cancel{false};
    {
        SyscallFaults faults;
        faults.on(Sys::openat, [](const SysCall& call) {
            return call.name && std::string_view(call.name) == "z-broken.bin" ? EIO : 0;
        });
        ProgressSlot slot;
        ASSERT_OK(testing::run_files(*service, record, cancel, slot));
    }
    EXPECT_EQ(record.snapshot.state, "failed");
    ASSERT_EQ(record.snapshot.failed.size(), 1u);
    EXPECT_EQ(record.snapshot.failed[0].source_path, broken.string());
    EXPECT_FALSE(fs::exists(copy_of(broken)));
    EXPECT_TRUE(record.pending_publications.empty());
    EXPECT_EQ(record.completed.size(), 24u);
    EXPECT_EQ(record.snapshot.files_done, 24u);
    for (const auto& file : source_files()) {
        if (file == broken)
            continue;
        const auto receipt = receipt_at(record, 0, file.string());
        ASSERT_TRUE(receipt.has_value()) << file;
        EXPECT_EQ(temp / "dst" / receipt->relative, copy_of(file));
        EXPECT_EQ(receipt->size, fs::file_size(file));
        EXPECT_EQ(read_file(copy_of(file)), read_file(file));
    }
    EXPECT_FALSE(fs::exists(temp / "dst" / ".kelvarin" / "copy-partials"));

    // The retry copies the one file left and verifies the others again.
    record.snapshot.failed.clear();
    ProgressSlot slot;
    ASSERT_OK(testing::run_files(*service, record, cancel, slot));
    EXPECT_EQ(record.snapshot.state, "done");
    EXPECT_EQ(record.completed.size(), 25u);
    expect_every_file_equal_once();
}

// A write-back failure of one file's copy, met while its batch is written and reported first to
// someone else's flush of that disk, fails that file at that destination alone, read back quickly
// or in full: the other files keep true receipts at both destinations, and the retry lands it.
TEST_F(TransferBatchFault, AWriteBackFailureInsideAVerifiedBatchFailsOnlyTheFileItHitAndTheRetryLandsIt)
{
    for (const auto* verify : {"quick", "full"}) {
        SCOPED_TRACE(verify);
        fresh();
        make_tree(2, 12);
        fs::create_directories(temp / "dst2");
        // Every file has a size of its own: roll-0/clip-5.bin's is 3000 + 97 × 5.
        const auto hit = source() / "roll-0" / "clip-5.bin";
        auto record = testing::plan_record(source(), {temp / "dst", temp / "dst2"}, verify);
        auto service = TransferService::setup(testing::open_test_catalogue(temp),
                                              std::make_shared<testing::RecordingTransferSink>(),
                                              testing::test_transfer_environment());
        ASSERT_OK(service);
        std::atomic<bool> cancel{false};
        {
            testing::PartialWriteBackFailures failures(temp / "dst", {fs::file_size(hit)});
            ProgressSlot slot;
            ASSERT_OK(testing::run_files(*service, record, cancel, slot));
            EXPECT_EQ(failures.raised(), 1u);
        }
        EXPECT_EQ(record.snapshot.state, "failed");
        ASSERT_EQ(record.snapshot.failed.size(), 1u);
        EXPECT_EQ(record.snapshot.failed[0].source_path, hit.string());
        EXPECT_EQ(record.snapshot.failed[0].destination, (temp / "dst").string());
        EXPECT_NE(record.snapshot.failed[0].reason.find("发布前同步临时文件失败"), std::string::npos)
            << record.snapshot.failed[0].reason;
        EXPECT_FALSE(fs::exists(copy_of(hit)));
        // Written there but never published, the file stays counted only where it landed: its
        // destination's row, counted as its files were written, drops it with the batch's failure.
        EXPECT_EQ(record.snapshot.destinations[0].bytes_done, record.snapshot.bytes_total - fs::file_size(hit));
        EXPECT_EQ(record.snapshot.destinations[1].bytes_done, record.snapshot.bytes_total);
        for (const auto& file : source_files())
            for (std::size_t root : {0u, 1u}) {
                const auto receipt = receipt_at(record, root, file.string());
                if (file == hit && root == 0) {
                    EXPECT_FALSE(receipt.has_value());
                    continue;
                }
                ASSERT_TRUE(receipt.has_value()) << file << " at " << root;
                EXPECT_EQ(read_file(temp / (root == 0 ? "dst" : "dst2") / receipt->relative), read_file(file));
            }

        record.snapshot.failed.clear();
        ProgressSlot slot;
        ASSERT_OK(testing::run_files(*service, record, cancel, slot));
        EXPECT_EQ(record.snapshot.state, "done");
        expect_every_file_equal_once();
    }
}

struct KillPoint {
    const char* what;
    // Installs hooks that end the process at the chosen moment.
    std::function<void(SyscallFaults&)> arm;
    Road road = Road::Unnamed;   // the road the killed run's partials take
};

// Counts the calls a hook sees that match, and kills the process at the `nth`.
std::function<int(const SysCall&)> kill_at(int nth, std::function<bool(const SysCall&)> matches)
{
    auto seen = std::make_shared<std::atomic<int>>(0);   // the partials' checks run on several threads
    return [=](const SysCall& call) {
        if (matches(call) && ++*seen == nth)
            ::kill(::getpid(), SIGKILL);
        return 0;
    };
}

bool is_partial(const SysCall& call) { return call.name && std::string_view(call.name).ends_with(".kvpart"); }

// Matches a partial's second open: its first creates it, the second opens it for its own flush
// (where one flush of the file system does not reach every file, or after that flush failed) or,
// after the file system's flush, to drop its pages. These run on several threads at once.
std::function<bool(const SysCall&)> partial_opened_again()
{
    struct Seen {
        std::mutex mutex;
        std::set<std::string> opened;
    };
    auto seen = std::make_shared<Seen>();
    return [seen](const SysCall& call) {
        if (!is_partial(call))
            return false;
        std::lock_guard held(seen->mutex);
        return !seen->opened.insert(call.name).second;
    };
}

// Whether `call` acts on a partial through its descriptor (its write, its own flush).
bool on_partial(const SysCall& call) { return call.on_partial(); }

// A stop at each step of a batch on `road`: of named partials as a FAT, exFAT or network
// destination has them, or of unnamed ones as a local disk has them (nothing is left of one not
// yet linked, so each point falls while the batch still holds some unpublished).
std::vector<KillPoint> kill_points(Road road)
{
    // Set once the batch's partials were looked at by name (named) or written (unnamed), before
    // the batch's flush of its file system.
    auto before_flush = [road](SyscallFaults& faults) {
        auto seen = std::make_shared<std::atomic<bool>>(false);
        faults.on(road == Road::Named ? Sys::fstatat : Sys::write, [road, seen](const SysCall& call) {
            if (road == Road::Named ? is_partial(call) : call.on_partial())
                *seen = true;
            return 0;
        });
        return seen;
    };
    const auto publication = testing::publication_call(road);
    const auto publishes = [road](const SysCall& call) { return testing::publishes_partial(road, call); };
    std::vector<KillPoint> points = {
        {"partials ready, their file system being flushed, nothing announced",
         [before_flush](SyscallFaults& faults) {
             auto seen = before_flush(faults);
             faults.on(Sys::syncfs, kill_at(1, [seen](const SysCall&) { return seen->load(); }));
         }},
        {"the file system's flush failed, its partials being flushed one by one, nothing announced",
         [before_flush](SyscallFaults& faults) {
             auto seen = before_flush(faults);
             auto failed = std::make_shared<std::atomic<bool>>(false);
             faults.on(Sys::syncfs, [seen, failed](const SysCall&) {
                 return seen->load() && !failed->exchange(true) ? EIO : 0;
             });
             faults.on(Sys::fsync, kill_at(10, on_partial));
         }},
        {"receipts committed, nothing published",
         [=](SyscallFaults& faults) { faults.on(publication, kill_at(1, publishes)); }},
        {"half the batch published", [=](SyscallFaults& faults) { faults.on(publication, kill_at(40, publishes)); }},
        {"every file published, folders not flushed",
         [=](SyscallFaults& faults) {
             auto published = std::make_shared<bool>(false);
             faults.on(publication, [published, publishes](const SysCall& call) {
                 *published = *published || publishes(call);
                 return 0;
             });
             // The folders are flushed one by one or by one flush of their file system.
             for (auto flush : {Sys::fsync, Sys::syncfs})
                 faults.on(flush, kill_at(1, [published](const SysCall&) { return *published; }));
         }},
    };
    if (road == Road::Named)
        points.push_back({"partials flushed, their pages being dropped, nothing announced",
                          [](SyscallFaults& faults) { faults.on(Sys::openat, kill_at(10, partial_opened_again())); }});
    else
        points.push_back({"partials being written, nothing flushed",
                          [](SyscallFaults& faults) { faults.on(Sys::write, kill_at(40, on_partial)); }});
    for (auto& point : points)
        point.road = road;
    return points;
}

// Runs the transfer of `record` in a child process armed at `point`, which must kill it;
// `inspect` sees the killed attempt as the next start loads it. Then retries that attempt here
// and answers the retry as it ended.
std::optional<Record> killed_and_retried(const KillPoint& point, const fs::path& catalogue, const Record& record,
                                         const std::function<void(const Record&)>& inspect = {})
{
    const pid_t child = ::fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
        auto service = TransferService::setup(testing::open_test_catalogue(catalogue),
                                              std::make_shared<testing::RecordingTransferSink>(),
                                              testing::test_transfer_environment());
        if (service.is_error() || service->persist(record).is_error())
            ::_exit(2);
        testing::TakenRoad taken(point.road);
        SyscallFaults faults;
        point.arm(faults);
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        Record running = record;
        run_transfer(*service, running, cancel, {});
        ::_exit(3);   // the kill point was never reached
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    if (!WIFSIGNALED(status))
        return std::nullopt;

    auto sink = std::make_shared<testing::RecordingTransferSink>();
    auto service = TransferService::setup(testing::open_test_catalogue(catalogue), sink,
                                          testing::test_transfer_environment());
    EXPECT_OK(service);
    auto killed = service->record(record.snapshot.id);
    EXPECT_OK(killed);
    if (killed.is_error())
        return std::nullopt;
    EXPECT_EQ(killed->snapshot.state, "interrupted");
    if (inspect)
        inspect(*killed);

    ProjectOperationGate gate;
    auto manager = TaskManager::start({std::make_shared<testing::NullTaskSink>(), gate, std::nullopt,
                                       [](JobContext&) { return JobEnd{}; }});
    EXPECT_OK(manager);
    auto retried = service->retry(record.snapshot.id, **manager, gate);
    EXPECT_OK(retried);
    if (!retried.has_value())
        return std::nullopt;
    // Generous: a loaded two-core machine runs this retry beside other tests.
    if (!sink->wait_for_end(*retried, std::chrono::seconds(300))) {
        ADD_FAILURE() << "the retry sent no ended state within 300 s";
        return std::nullopt;
    }
    auto ended = service->record(*retried);
    EXPECT_OK(ended);
    if (ended.is_error())
        return std::nullopt;
    return ended.release_value();
}

std::string first_failure(const Record& record)
{
    return record.snapshot.failed.empty()
               ? record.snapshot.message.value_or("")
               : record.snapshot.failed.front().source_path + ": " + record.snapshot.failed.front().reason;
}

// The first destination is moved away in the middle of the batch's publication and an empty
// folder made in its place: the files not yet published there do not follow the moved folder,
// every file fails there as "目的地身份变化", and the second destination receives every file.
TEST_F(TransferBatchFault, ADestinationReplacedInTheMiddleOfABatchTakesNoMoreOfItAndTheOtherGoesOn)
{
    for (auto road : testing::kRoads) {
        SCOPED_TRACE(testing::road_name(road));
        fresh();
        testing::TakenRoad taken(road);
        make_tree(1, 20);
        fs::create_directories(temp / "dst2");
        const auto moved = temp / "dst.moved";
        auto record = testing::plan_record(source(), {temp / "dst", temp / "dst2"}, "quick");
        auto service = TransferService::setup(testing::open_test_catalogue(temp),
                                              std::make_shared<testing::RecordingTransferSink>(),
                                              testing::test_transfer_environment());
        ASSERT_OK(service);
        std::atomic<bool> cancel{false};
        {
            SyscallFaults faults;
            // Counted at the first destination only: each destination publishes on a thread of its own,
            // so a count over both would land on either.
            const auto first = fs::canonical(temp / "dst").string();
            auto published = std::make_shared<std::atomic<int>>(0);
            faults.on(testing::publication_call(road), [&, published](const SysCall& call) {
                const auto folder = call.fd_path();
                const bool at_first = folder == first || folder.starts_with(first + "/");
                if (testing::publishes_partial(road, call) && at_first && ++*published == 13) {
                    fs::rename(temp / "dst", moved);
                    fs::create_directory(temp / "dst");
                }
                return 0;
            });
            ProgressSlot slot;
            ASSERT_OK(testing::run_files(*service, record, cancel, slot));
        }
        EXPECT_EQ(record.snapshot.state, "failed");

        std::set<std::string> in_moved;
        for (const auto& entry : fs::recursive_directory_iterator(moved))
            if (entry.is_regular_file() && entry.path().extension() == ".bin")
                in_moved.insert(entry.path().filename().string());
        EXPECT_GT(in_moved.size(), 0u);
        EXPECT_LT(in_moved.size(), 20u) << "the moved folder kept receiving the batch";
        for (const auto& entry : fs::recursive_directory_iterator(temp / "dst"))
            EXPECT_FALSE(entry.is_regular_file()) << entry.path();

        // Every file fails at the moved destination for that reason: those after the move never
        // reached it, and those before lie where its path no longer leads. These keep their receipts
        // (but for the one whose rename or link the move interrupted, which stays a pending publication).
        std::size_t replaced = 0;
        std::size_t receipts = 0;
        for (const auto& failed : record.snapshot.failed) {
            if (failed.destination != (temp / "dst").string())
                continue;
            EXPECT_EQ(failed.reason, "目的地身份变化") << failed.source_path;
            ++replaced;
            if (receipt_at(record, 0, failed.source_path).has_value()) {
                EXPECT_TRUE(in_moved.contains(fs::path(failed.source_path).filename().string())) << failed.source_path;
                ++receipts;
            }
        }
        EXPECT_EQ(replaced, 20u);
        EXPECT_GE(receipts + 1, in_moved.size());
        for (const auto& file : source_files()) {
            const auto receipt = receipt_at(record, 1, file.string());
            ASSERT_TRUE(receipt.has_value()) << file;
            EXPECT_EQ(read_file(temp / "dst2" / receipt->relative), read_file(file));
        }
        EXPECT_EQ(record.snapshot.destinations[1].state, "done");
    }
}

// A destination deleted while its batch is gathered: every file fails there in words, never by
// the system's "No such file or directory", and the other destination receives every file.
TEST_F(TransferBatchFault, ADestinationDeletedDuringTheRunIsToldInWords)
{
    make_four_files_and_two_destinations();
    auto record = testing::plan_record(source(), {temp / "dst", temp / "dst2"}, "quick");
    auto sink = std::make_shared<testing::ProgressSinkHook>(2, [&] { fs::remove_all(temp / "dst"); });
    auto service = TransferService::setup(testing::open_test_catalogue(temp), sink,
                                          testing::test_transfer_environment());
    ASSERT_OK(service);
    std::atomic<bool> cancel{false};
    ProgressSlot slot;
    ASSERT_OK(testing::run_files(*service, record, cancel, slot));

    EXPECT_EQ(record.snapshot.state, "failed");
    std::set<std::string> reasons;
    for (const auto& failed : record.snapshot.failed) {
        EXPECT_EQ(failed.destination, (temp / "dst").string()) << failed.source_path;
        reasons.insert(failed.reason);
    }
    EXPECT_TRUE(reasons.contains("目的地文件夹已被删除或移走")) << fmt::format("{}", fmt::join(reasons, " | "));
    for (const auto& reason : reasons)
        EXPECT_TRUE(reason == "目的地文件夹已被删除或移走" || reason == "目的地身份变化") << reason;
    const auto message = record.snapshot.destinations[0].message.value_or("");
    EXPECT_EQ(message.find("os error"), std::string::npos) << message;
    EXPECT_EQ(record.snapshot.destinations[1].state, "done");
}

TEST_F(TransferBatchFault, ADestinationReplacedWhileItsBatchIsGatheredTakesNoneOfIt)
{
    // Two files, then a folder already prepared with the first (its progress is announced while
    // the batch is gathered, after the destination was found in place for the first file), then
    // two more files of the same batch.
    make_four_files_and_two_destinations();
    const auto moved = temp / "dst.moved";
    auto record = testing::plan_record(source(), {temp / "dst", temp / "dst2"}, "quick");
    auto sink = std::make_shared<testing::ProgressSinkHook>(2, [&] {
        fs::rename(temp / "dst", moved);
        fs::create_directory(temp / "dst");
    });
    auto service = TransferService::setup(testing::open_test_catalogue(temp), sink,
                                          testing::test_transfer_environment());
    ASSERT_OK(service);
    std::atomic<bool> cancel{false};
    ProgressSlot slot;
    ASSERT_OK(testing::run_files(*service, record, cancel, slot));

    ASSERT_TRUE(fs::exists(moved)) << "the destination was never replaced";
    EXPECT_EQ(record.snapshot.state, "failed");
    for (const auto& folder : {moved, temp / "dst"})
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    std::set<std::string> failed_at_first;
    for (const auto& failed : record.snapshot.failed) {
        EXPECT_EQ(failed.destination, (temp / "dst").string()) << failed.source_path;
        EXPECT_EQ(failed.reason, "目的地身份变化") << failed.source_path;
        failed_at_first.insert(failed.source_path);
    }
    EXPECT_EQ(failed_at_first.size(), 4u);
    for (const auto& file : source_files()) {
        EXPECT_FALSE(receipt_at(record, 0, file.string()).has_value()) << file;
        const auto receipt = receipt_at(record, 1, file.string());
        ASSERT_TRUE(receipt.has_value()) << file;
        EXPECT_EQ(read_file(temp / "dst2" / receipt->relative), read_file(file));
    }
    EXPECT_EQ(record.snapshot.destinations[1].state, "done");
}

// A kill while a destination folder is made: after the folder exists and before it is marked as
// the task's, and before or right after it takes its final name. The retry finishes without the
// user's help, and leaves neither a mark nor a staging folder.
TEST_F(TransferBatchFault, AKillWhileADestinationFolderIsMadeIsRetriedToDoneWithoutHelp)
{
    auto is_claim = [](const SysCall& call) {
        return call.name && std::string_view(call.name).ends_with("transfer-directory-claim");
    };
    const std::vector<KillPoint> points = {
        {"folder made, not yet marked", [&](SyscallFaults& faults) { faults.on(Sys::fsetxattr, kill_at(2, is_claim)); }},
        {"marked, not yet in place",
         [](SyscallFaults& faults) {
             faults.on(Sys::renameat2, kill_at(2, [](const SysCall& call) {
                           return call.name && std::string_view(call.name).starts_with(".kelvarin-folder-");
                       }));
         }},
        {"in place, its parent not yet flushed",
         [](SyscallFaults& faults) {
             auto renamed = std::make_shared<int>(0);
             faults.on(Sys::renameat2, [renamed](const SysCall& call) {
                 if (call.name && std::string_view(call.name).starts_with(".kelvarin-folder-"))
                     ++*renamed;
                 return 0;
             });
             for (auto flush : {Sys::fsync, Sys::syncfs})
                 faults.on(flush, kill_at(1, [renamed](const SysCall&) { return *renamed >= 2; }));
         }},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.what);
        fresh();
        make_tree(3, 4);
        auto record = testing::plan_record(source(), {temp / "dst"}, "quick");
        record.snapshot.id = core::Uuid::random_v4().hyphenated();
        auto finished = killed_and_retried(point, temp, record);
        ASSERT_TRUE(finished.has_value());
        EXPECT_EQ(finished->snapshot.state, "done") << first_failure(*finished);
        expect_every_file_equal_once();
        for (const auto& entry : fs::recursive_directory_iterator(temp / "dst")) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".kelvarin-folder-")) << entry.path();
            if (entry.is_directory()) {
                char value[256];
                EXPECT_LT(::getxattr(entry.path().c_str(), "user.com.kelvarin.transfer-directory-claim", value,
                                     sizeof value),
                          0)
                    << entry.path();
            }
        }
    }
}

TEST_F(TransferBatchFault, AKillAtEveryStepOfABatchPublicationIsRetriedToDoneWithEveryFileEqual)
{
    std::vector<KillPoint> points;
    for (auto road : testing::kRoads)
        for (auto& point : kill_points(road))
            points.push_back(std::move(point));
    for (const auto& point : points) {
        SCOPED_TRACE(fmt::format("{}: {}", testing::road_name(point.road), point.what));
        fresh();
        make_tree(3, 30);
        auto record = testing::plan_record(source(), {temp / "dst"}, "quick");
        record.snapshot.id = core::Uuid::random_v4().hyphenated();
        auto finished = killed_and_retried(point, temp, record, [&](const Record& killed) {
            // Nothing under a final name without its receipt: every copy present is announced.
            for (const auto& file : source_files())
                if (fs::exists(copy_of(file))) {
                    const auto key = entry_key(0, file.string());
                    EXPECT_TRUE(killed.pending_publications.contains(key) || testing::receipt_at(killed, 0, file.string())) << file;
                }
        });
        ASSERT_TRUE(finished.has_value());
        EXPECT_EQ(finished->snapshot.state, "done") << first_failure(*finished);
        EXPECT_EQ(finished->snapshot.files_done, 90u);
        EXPECT_TRUE(finished->pending_publications.empty());
        expect_every_file_equal_once();
        for (const auto& entry : fs::recursive_directory_iterator(temp / "dst"))
            EXPECT_FALSE(entry.path().native().ends_with(".kvpart")) << entry.path();
        EXPECT_FALSE(fs::exists(temp / "dst" / ".kelvarin" / "copy-partials" / record.snapshot.id)) << "no scope is left";
    }
}

}  // namespace
}  // namespace kelvarin::tasks::transfer
