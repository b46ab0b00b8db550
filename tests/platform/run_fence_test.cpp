// A run given up while its thread is stuck must change nothing once the thread goes on: the
// system-call seam refuses that thread every call that would change a folder, whichever table a
// test put in force, and the threads the run handed work to are refused alike. Other runs, and
// the run's reads, go on.

#include "error.hpp"
#include "platform/run_fence.hpp"
#include "platform/syscalls.hpp"
#include "tasks/detached_thread.hpp"

#include "support/test_support.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kelvarin::platform;
using kelvarin::testing::TempDir;
using kelvarin::testing::read_file;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Every call that changes a folder, made on `dir` (holding the file "kept" with "old"); each
// answers the errno it failed with, 0 when it went through.
std::map<std::string, int> changing_calls(const fs::path& dir)
{
    const int folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int kept = ::open((dir / "kept").c_str(), O_RDWR | O_CLOEXEC);
    auto answer = [](long result) { return result < 0 ? errno : 0; };
    std::map<std::string, int> answers;
    answers["openat create"] = answer(sys().openat(folder, "new", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    answers["openat truncate"] = answer(sys().openat(folder, "kept", O_WRONLY | O_TRUNC | O_CLOEXEC, 0));
    answers["open_beneath create"] = answer(sys().open_beneath(folder, "other", O_CREAT | O_WRONLY | O_CLOEXEC));
    answers["write"] = answer(sys().write(kept, "grown", 5));
    answers["pwrite"] = answer(sys().pwrite(kept, "grown", 5, 3));
    answers["ftruncate"] = answer(sys().ftruncate(kept, 0));
    answers["mkdirat"] = answer(sys().mkdirat(folder, "made", 0755));
    answers["renameat2"] = answer(sys().renameat2(folder, "kept", folder, "renamed", RENAME_NOREPLACE));
    answers["linkat"] = answer(sys().linkat(folder, "kept", folder, "linked", 0));
    answers["unlinkat"] = answer(sys().unlinkat(folder, "kept", 0));
    answers["fsetxattr"] = answer(sys().fsetxattr(kept, "user.kelvarin.mark", "1", 1, 0));
    answers["fremovexattr"] = answer(sys().fremovexattr(kept, "user.kelvarin.mark"));
    ::close(kept);
    ::close(folder);
    return answers;
}

// The folder's names with their sizes: what a refused call must leave as it was.
std::map<std::string, std::uintmax_t> listing(const fs::path& dir)
{
    std::map<std::string, std::uintmax_t> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names[entry.path().filename().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    return names;
}

// A test's own table in force, as the fault-injection tests put theirs: it counts the writes that
// reach it, so a refusal that only the real table made would show.
std::atomic<int> g_writes_reaching_table{0};
SysCalls counting_table()
{
    SysCalls table = real_syscalls();
    table.write = [](int fd, const void* b, size_t n) -> ssize_t {
        ++g_writes_reaching_table;
        return real_syscalls().write(fd, b, n);
    };
    table.mkdirat = [](int d, const char* p, mode_t m) {
        ++g_writes_reaching_table;
        return real_syscalls().mkdirat(d, p, m);
    };
    return table;
}

class RunFenceTest : public ::testing::Test {
protected:
    void SetUp() override { write_file(dir_ / "kept", "old"); }

    // Each changing call, as made under `fence` on a thread of its own.
    std::map<std::string, int> calls_under(std::shared_ptr<RunFence> fence)
    {
        return std::async(std::launch::async, [&] {
                   ScopedRunFence fenced(std::move(fence));
                   return changing_calls(dir_.path());
               }).get();
    }

    TempDir dir_;
};

TEST_F(RunFenceTest, AGivenUpRunIsRefusedEveryChangeWhateverTableIsInForceAndItsReadsGoOn)
{
    const SysCalls table = counting_table();
    ScopedSysCalls counted(table);
    auto fence = std::make_shared<RunFence>();
    fence->give_up();
    const auto before = listing(dir_.path());
    g_writes_reaching_table = 0;

    for (const auto& [call, error] : calls_under(fence))
        EXPECT_EQ(error, kGivenUpErrno) << call << " went through for a given-up run";
    // Told as the give-up it is, not as a disk's fault.
    EXPECT_EQ(kelvarin::AppError::io(kGivenUpErrno).message(), "文件操作失败:任务已在取消后放弃，这一改动被拒绝");
    EXPECT_EQ(g_writes_reaching_table.load(), 0) << "a refused call reached the table in force";
    EXPECT_EQ(listing(dir_.path()), before);
    EXPECT_EQ(read_file(dir_ / "kept"), "old");

    // Reading changes nothing: the given-up run may still look.
    std::async(std::launch::async, [&] {
        ScopedRunFence fenced(fence);
        const int fd = sys().openat(AT_FDCWD, (dir_ / "kept").c_str(), O_RDONLY | O_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        char buffer[8] = {};
        EXPECT_EQ(sys().read(fd, buffer, sizeof buffer), 3);
        struct stat info {};
        EXPECT_EQ(sys().fstat(fd, &info), 0);
        ::close(fd);
    }).get();
}

TEST_F(RunFenceTest, ARunNotGivenUpAndEveryOtherRunChangeAsBefore)
{
    auto fence = std::make_shared<RunFence>();
    auto other_run = std::make_shared<RunFence>();
    other_run->give_up();   // a stuck run beside: its fence is not this run's
    for (auto running : {fence, std::shared_ptr<RunFence>{}}) {
        fs::remove_all(dir_.path());
        fs::create_directories(dir_.path());
        write_file(dir_ / "kept", "old");
        for (const auto& [call, error] : calls_under(running))
            EXPECT_NE(error, kGivenUpErrno) << call << " was refused for a run that was not given up";
    }
}

TEST_F(RunFenceTest, WorkHandedToAnotherThreadStaysUnderTheRunsFence)
{
    auto fence = std::make_shared<RunFence>();
    std::promise<int> helper_answer;
    std::promise<int> detached_answer;
    std::promise<void> given_up;
    auto given_up_seen = given_up.get_future().share();
    {
        ScopedRunFence fenced(fence);
        // A helper thread that takes the run's work before the give-up and calls after it.
        std::thread helper(carrying_run_fence([&, given_up_seen] {
            given_up_seen.wait();
            helper_answer.set_value(sys().mkdirat(AT_FDCWD, (dir_ / "by-helper").c_str(), 0755) < 0 ? errno : 0);
        }));
        ASSERT_OK(kelvarin::tasks::start_detached_thread("fence-test", [&, given_up_seen] {
            given_up_seen.wait();
            detached_answer.set_value(sys().mkdirat(AT_FDCWD, (dir_ / "by-detached").c_str(), 0755) < 0 ? errno : 0);
        }));
        fence->give_up();
        given_up.set_value();
        helper.join();
    }
    EXPECT_EQ(helper_answer.get_future().get(), kGivenUpErrno);
    EXPECT_EQ(detached_answer.get_future().get(), kGivenUpErrno);
    EXPECT_FALSE(fs::exists(dir_ / "by-helper"));
    EXPECT_FALSE(fs::exists(dir_ / "by-detached"));
}

}  // namespace
