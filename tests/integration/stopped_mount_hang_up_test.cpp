// A test's FUSE daemon, stopped to stand for a share that does not answer, keeps its mount when
// the kernel hangs up the test run's process group. The kernel does that (SIGHUP, then SIGCONT to
// every member) when the last process tying a group with a stopped member to the rest of its
// session ends, as the shell that started a run in the background does; a daemon that ended on
// the hang-up took the mount from every test of the run at once.

#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kelvarin::testing::StoppableMount;
using kelvarin::testing::TempDir;
namespace fs = std::filesystem;

// The holder's answers.
constexpr char kKept = 'k';
constexpr char kLost = 'l';
constexpr char kNoFuse = 's';

// A failure limit for the holder's answer; it comes at once either way.
constexpr int kAnswerMilliseconds = 120'000;

void take_hang_up(int) {}

// What a test process of the run does: it outlives the hang-up (a handler, not an ignored signal,
// which the daemon would inherit), mounts, stops the daemon and says so on `told`; once `go` says
// the group lost its last tie, it answers whether the daemon is still stopped and the mount
// answers again when it goes on.
[[noreturn]] void hold_a_stopped_mount(const fs::path& where, int told, int go, int answer)
{
    struct sigaction action {};
    action.sa_handler = take_hang_up;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &action, nullptr);
    char result = kNoFuse;
    {
        StoppableMount mount(where);
        if (mount.ready()) {
            mount.stop();
            char byte = 0;
            bool went = ::write(told, "!", 1) == 1 && ::read(go, &byte, 1) == 1;
            // A hung-up daemon was sent SIGCONT: it no longer reports itself stopped, and ends.
            bool kept = went && mount.wait_until_stopped(std::chrono::seconds(60));
            mount.resume();
            struct stat seen {};
            kept = kept && ::stat((where / "dir").c_str(), &seen) == 0 && S_ISDIR(seen.st_mode);
            result = kept ? kKept : kLost;
        } else {
            (void)::write(told, "!", 1);
        }
    }
    (void)::write(answer, &result, 1);
    ::_exit(0);
}

TEST(StoppedMountHangUp, AStoppedDaemonKeepsItsMountWhenItsProcessGroupIsHungUp)
{
    TempDir temp;
    int told[2], go[2], answer[2];
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
    const pid_t leader = ::fork();
    ASSERT_GE(leader, 0);
    if (leader == 0) {
        // A group of its own in this session, tied to it by this process alone: once it ends,
        // with the daemon stopped, the kernel hangs the group up.
        ::setpgid(0, 0);
        if (::fork() == 0)
            hold_a_stopped_mount(temp.path() / "share", told[1], go[0], answer[1]);
        char byte = 0;
        (void)::read(told[0], &byte, 1);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(leader, &status, 0), leader);
    ASSERT_EQ(::write(go[1], "!", 1), 1);
    for (int end : {told[0], told[1], go[0], answer[1]})
        ::close(end);
    pollfd ready{answer[0], POLLIN, 0};
    char result = 0;
    ASSERT_EQ(::poll(&ready, 1, kAnswerMilliseconds), 1) << "the holder of the mount never answered";
    ASSERT_EQ(::read(answer[0], &result, 1), 1) << "the holder of the mount ended without answering";
    ::close(go[1]);
    ::close(answer[0]);
    if (result == kNoFuse)
        GTEST_SKIP() << "this machine cannot mount FUSE file systems";
    EXPECT_EQ(result, kKept) << "the hang-up of the test's process group ended the stopped daemon";
}

}  // namespace
