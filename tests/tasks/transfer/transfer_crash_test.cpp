// A transfer killed with SIGKILL while it copies, then loaded again and retried: the retry ends
// done and every file at the destination equals its source, nothing foreign is touched and no
// claim mark is left behind.

#include "core/encoding/uuid.hpp"
#include "support/null_task_sink.hpp"
#include "tasks/manager.hpp"
#include "tasks/transfer/transfer_runner.hpp"
#include "support/descriptor_limit.hpp"
#include "support/partial_roads.hpp"
#include "support/syscall_faults.hpp"
#include "transfer_fixture.hpp"

#include <csignal>
#include <optional>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kelvarin::tasks::transfer {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

Result<TransferService> open_service(const fs::path& catalogue)
{
    return TransferService::setup(testing::open_test_catalogue(catalogue),
                                  std::make_shared<testing::RecordingTransferSink>(),
                                  testing::test_transfer_environment());
}

// Runs `record` in a child process killed with SIGKILL right before the `nth` publication of a
// file (its rename or link into place, on `road`), with the process's descriptors limited to
// `spare` when set; answers the child's wait status.
int run_killed_before_publication(const fs::path& catalogue, store::transfer::Record record, testing::Road road,
                                  int nth, std::optional<rlim_t> spare = std::nullopt)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        std::optional<testing::DescriptorLimit> limit;
        if (spare)
            limit.emplace(*spare);
        auto service = open_service(catalogue);
        if (service.is_error() || service->persist(record).is_error())
            ::_exit(2);
        testing::TakenRoad taken(road);
        testing::SyscallFaults faults;
        auto seen = std::make_shared<int>(0);
        faults.on(testing::publication_call(road), [road, nth, seen](const testing::SysCall& call) {
            if (testing::publishes_partial(road, call) && ++*seen == nth)
                ::raise(SIGKILL);
            return 0;
        });
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        run_transfer(*service, record, cancel, {});
        ::_exit(3);   // the run published fewer files than the kill point
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child ? status : -1;
}

TEST(TransferCrash, AKilledTransferRetriedAfterRestartEndsDoneWithEveryFileEqual)
{
    for (auto road : testing::kRoads) {
        SCOPED_TRACE(testing::road_name(road));
        testing::TempDir temp;
        const auto source = temp / "src" / "Shoot";
        std::mt19937 random(7);
        for (int folder = 0; folder < 4; ++folder) {
            fs::create_directories(source / ("roll-" + std::to_string(folder)));
            for (int i = 0; i < 30; ++i)
                write_file(source / ("roll-" + std::to_string(folder)) / ("clip-" + std::to_string(i) + ".bin"),
                           std::string(4096 + random() % 60000, static_cast<char>('a' + i % 26)));
        }
        fs::create_directories(temp / "dst");
        write_file(temp / "dst" / "foreign.txt", "not ours");
        const fs::path catalogue = temp.path();
        auto record = testing::plan_record(source, {temp / "dst"}, "quick");
        record.snapshot.id = core::Uuid::random_v4().hyphenated();

        for (int round = 0; round < 2; ++round) {
            if (round == 1) {
                // The same stop once more, now in the middle of a retry.
                auto service = open_service(catalogue);
                ASSERT_OK(service);
                auto old = service->record(record.snapshot.id);
                ASSERT_OK(old);
                record = old.release_value();
                record.retry_of = record.snapshot.id;
                record.snapshot.id = core::Uuid::random_v4().hyphenated();
                record.snapshot.state = "queued";
            }
            // Killed at a rename or link of the batch's publication, with some files in place and
            // the rest announced: the run always gets there, whatever the machine's load.
            const int kill_at = 10 + static_cast<int>(random() % 30);
            const int status = run_killed_before_publication(catalogue, record, road, kill_at);
            ASSERT_NE(status, -1);
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << ", kill at publication " << kill_at;
        }

        // Restart: the killed attempt loads as interrupted with what it saved, and its retry ends done.
        auto sink = std::make_shared<testing::RecordingTransferSink>();
        auto service = TransferService::setup(testing::open_test_catalogue(catalogue), sink,
                                              testing::test_transfer_environment());
        ASSERT_OK(service);
        auto killed = service->record(record.snapshot.id);
        ASSERT_OK(killed);
        EXPECT_EQ(killed->snapshot.state, "interrupted");
        EXPECT_FALSE(killed->completed.empty() && killed->pending_publications.empty());

        ProjectOperationGate gate;
        auto manager = TaskManager::start({std::make_shared<testing::NullTaskSink>(), gate, std::nullopt,
                                           [](JobContext&) { return JobEnd{}; }});
        ASSERT_OK(manager);
        auto retry_to_end = [&](const std::string& id) -> std::optional<Record> {
            auto retried = service->retry(id, **manager, gate);
            EXPECT_OK(retried);
            std::optional<Record> ended;
            const bool over = retried.has_value() && testing::eventually([&] {
                auto current = service->record(*retried);
                if (!current.is_error() && store::transfer::active(current->snapshot.state))
                    return false;
                if (!current.is_error())
                    ended = current.release_value();
                return true;
            });
            EXPECT_TRUE(over) << "the end of the retry of " << id;
            return ended;
        };
        auto finished = retry_to_end(record.snapshot.id);
        ASSERT_TRUE(finished.has_value());
        EXPECT_EQ(finished->retry_of, record.snapshot.id);

        EXPECT_EQ(finished->snapshot.state, "done")
            << finished->snapshot.message.value_or("")
            << (finished->snapshot.failed.empty() ? std::string()
                                                  : finished->snapshot.failed.front().source_path + ": " +
                                                        finished->snapshot.failed.front().reason);
        EXPECT_EQ(finished->snapshot.files_done, finished->snapshot.files_total);

        std::size_t compared = 0;
        for (const auto& entry : fs::recursive_directory_iterator(source)) {
            const auto copy = temp / "dst" / "Shoot" / fs::relative(entry.path(), source);
            if (entry.is_directory()) {
                EXPECT_TRUE(fs::is_directory(copy)) << copy;
                char value[256];
                EXPECT_LT(::getxattr(copy.c_str(), "user.com.kelvarin.transfer-directory-claim", value, sizeof value), 0);
                continue;
            }
            EXPECT_EQ(read_file(copy), read_file(entry.path())) << copy;
            ++compared;
        }
        EXPECT_EQ(compared, 120u);
        std::size_t copies = 0;
        for (const auto& entry : fs::recursive_directory_iterator(temp / "dst" / "Shoot"))
            copies += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(copies, 120u);   // no file twice under another name
        EXPECT_EQ(read_file(temp / "dst" / "foreign.txt"), "not ours");
    }
}

// The batches of a run share its scope folder: killed in its second batch, the run leaves that
// folder with the first batch published and the second's partials and announcements, and the retry
// of a later start resolves them all and ends done with every file once.
TEST(TransferCrash, AKillInALaterBatchLeavesTheSharedScopeToTheRetry)
{
    for (auto road : testing::kRoads) {
        SCOPED_TRACE(testing::road_name(road));
        testing::TempDir temp;
        const auto source = temp / "src" / "Roll";
        for (int file = 0; file < 1100; ++file) {
            fs::create_directories(source / ("folder-" + std::to_string(file / 100)));
            write_file(source / ("folder-" + std::to_string(file / 100)) / ("f" + std::to_string(file) + ".bin"),
                       std::to_string(file));
        }
        fs::create_directories(temp / "dst");
        const fs::path catalogue = temp.path();
        auto record = testing::plan_record(source, {temp / "dst"}, "none");
        record.snapshot.id = core::Uuid::random_v4().hyphenated();
        const auto scope = temp / "dst" / ".kelvarin" / "copy-partials" / record.snapshot.id;

        // 1,024 files to a batch with 1,000 descriptors to spare: the run's second batch holds 76.
        const int status = run_killed_before_publication(catalogue, record, road, 1060, 1000);
        ASSERT_NE(status, -1);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_TRUE(fs::exists(scope / ".owner"));
        std::size_t published = 0;
        for (const auto& entry : fs::recursive_directory_iterator(temp / "dst" / "Roll"))
            published += entry.is_regular_file() ? 1 : 0;
        EXPECT_GE(published, 1024u);   // the first batch in place
        EXPECT_LT(published, 1100u);

        auto service = open_service(catalogue);
        ASSERT_OK(service);
        auto killed = service->record(record.snapshot.id);
        ASSERT_OK(killed);
        EXPECT_EQ(killed->snapshot.state, "interrupted");
        EXPECT_FALSE(killed->pending_publications.empty());   // the second batch's, announced
        auto retry = killed.release_value();
        retry.retry_of = retry.snapshot.id;
        retry.snapshot.id = core::Uuid::random_v4().hyphenated();
        retry.snapshot.state = "queued";
        ASSERT_OK(service->persist(retry));
        {
            testing::DescriptorLimit limit(1000);
            auto cancel = std::make_shared<std::atomic<bool>>(false);
            run_transfer(*service, retry, cancel, {});
        }
        EXPECT_EQ(retry.snapshot.state, "done")
            << retry.snapshot.message.value_or("")
            << (retry.snapshot.failed.empty() ? std::string() : retry.snapshot.failed.front().reason);
        EXPECT_FALSE(fs::exists(scope));
        std::size_t copies = 0;
        for (const auto& entry : fs::recursive_directory_iterator(temp / "dst")) {
            EXPECT_FALSE(entry.path().native().ends_with(".kvpart")) << entry.path();
            copies += entry.is_regular_file() ? 1 : 0;
        }
        EXPECT_EQ(copies, 1100u);   // every file once, none under another name
        for (const int file : {0, 1023, 1024, 1099})
            EXPECT_EQ(read_file(temp / "dst" / "Roll" / ("folder-" + std::to_string(file / 100)) /
                                ("f" + std::to_string(file) + ".bin")),
                      std::to_string(file));
    }
}

}  // namespace
}  // namespace kelvarin::tasks::transfer
