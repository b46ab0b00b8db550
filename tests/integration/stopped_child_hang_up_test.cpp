// What a test stops (SIGSTOP) lives on when the kernel hangs up the test run's process group: the
// FUSE daemon that stands for a share that does not answer keeps its mount, and the program a test
// stopped to stand for one that does not answer is still there, stopped, to go on. The kernel hangs a
// group up (SIGHUP, then SIGCONT) when the last process tying a group with a stopped member to the
// rest of its session ends, as the shell that started a run in the background does; a daemon that
// ended on the hang-up took the mount from every test of the run at once, and a program that ended on
// it let the next launch of its test start in its place.

#include "platform/lock_holder.hpp"
#include "support/program_process.hpp"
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

using kelvarin::testing::ProgramProcess;
using kelvarin::testing::StoppableMount;
using kelvarin::testing::TempDir;
namespace fs = std::filesystem;

// The holder's answers.
constexpr char kKept = 'k';
constexpr char kLost = 'l';
constexpr char kNoFuse = 's';
constexpr char kNotStarted = 'n';

// A failure limit for the holder's answer; it comes at once either way.
constexpr int kAnswerMilliseconds = 120'000;

enum class Stopped { MountDaemon, Program };

const char* name_of(Stopped what) { return what == Stopped::MountDaemon ? "MountDaemon" : "Program"; }

void PrintTo(Stopped what, std::ostream* out) { *out << name_of(what); }

std::string stopped_name(const ::testing::TestParamInfo<Stopped>& info) { return name_of(info.param); }

void take_hang_up(int) {}

// Stops the daemon of a mount at `where`, says so on `told` and waits for `go`: kept when the daemon
// is still stopped then, and the mount answers again once it goes on.
char stop_a_mount_daemon(const fs::path& where, int told, int go)
{
    StoppableMount mount(where);
    if (!mount.ready()) {
        (void)::write(told, "!", 1);
        return kNoFuse;
    }
    mount.stop();
    char byte = 0;
    bool went = ::write(told, "!", 1) == 1 && ::read(go, &byte, 1) == 1;
    // A hung-up daemon was sent SIGCONT: it no longer reports itself stopped, and ends.
    bool kept = went && mount.wait_until_stopped(std::chrono::seconds(60));
    mount.resume();
    struct stat seen {};
    return kept && ::stat((where / "dir").c_str(), &seen) == 0 && S_ISDIR(seen.st_mode) ? kKept : kLost;
}

// Stops the program, once it serves, and says so on `told` once the kernel has it stopped; after
// `go`, kept when it is still stopped and, let go on, quits as asked.
char stop_the_program(const fs::path& where, int told, int go)
{
    ProgramProcess program(where);
    if (program.wait_for_launch_address().empty()) {
        (void)::write(told, "!", 1);
        return kNotStarted;
    }
    const pid_t pid = program.pid();
    // The group must have a stopped member when its tie ends, or there is no hang-up to outlive.
    bool stopped = program.send_signal(SIGSTOP) &&
                   kelvarin::testing::eventually([pid] { return kelvarin::platform::process_stopped(pid); });
    char byte = 0;
    bool went = ::write(told, "!", 1) == 1 && ::read(go, &byte, 1) == 1;
    // A hung-up program was sent SIGCONT with its SIGHUP: it no longer reports itself stopped.
    bool kept = stopped && went && kelvarin::platform::process_stopped(pid);
    program.send_signal(SIGCONT);
    return program.stop(SIGTERM) == 0 && kept ? kKept : kLost;
}

// What a test process of the run does: it outlives the hang-up (a handler, not an ignored signal,
// which what it starts would inherit), stops `what` and says so on `told`; once `go` says the group
// lost its last tie, it answers on `answer` whether what it stopped lived on.
[[noreturn]] void hold_stopped(Stopped what, const fs::path& where, int told, int go, int answer)
{
    struct sigaction action {};
    action.sa_handler = take_hang_up;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &action, nullptr);
    const char result = what == Stopped::MountDaemon ? stop_a_mount_daemon(where, told, go)
                                                     : stop_the_program(where, told, go);
    (void)::write(answer, &result, 1);
    ::_exit(0);
}

class StoppedChildHangUp : public ::testing::TestWithParam<Stopped> {};

TEST_P(StoppedChildHangUp, LivesOnWhenTheRunsProcessGroupIsHungUp)
{
    TempDir temp;
    int told[2], go[2], answer[2];
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
    const pid_t leader = ::fork();
    ASSERT_GE(leader, 0);
    if (leader == 0) {
        // A group of its own in this session, standing for the run's, tied to it by this process
        // alone: once it ends, with a member stopped, the kernel hangs the group up.
        ::setpgid(0, 0);
        if (::fork() == 0)
            hold_stopped(GetParam(), temp.path() / "stopped", told[1], go[0], answer[1]);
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
    ASSERT_EQ(::poll(&ready, 1, kAnswerMilliseconds), 1) << "the holder never answered";
    ASSERT_EQ(::read(answer[0], &result, 1), 1) << "the holder ended without answering";
    ::close(go[1]);
    ::close(answer[0]);
    if (result == kNoFuse)
        GTEST_SKIP() << "this machine cannot mount FUSE file systems";
    ASSERT_NE(result, kNotStarted) << "the program did not start";
    EXPECT_EQ(result, kKept) << "the hang-up of the test's process group ended what the test had stopped";
}

INSTANTIATE_TEST_SUITE_P(Children, StoppedChildHangUp, ::testing::Values(Stopped::MountDaemon, Stopped::Program),
                         stopped_name);

}  // namespace
