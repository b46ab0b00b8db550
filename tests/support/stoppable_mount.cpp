#include "support/stoppable_mount.hpp"

#include "support/test_support.hpp"

#include <chrono>
#include <csignal>
#include <fstream>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kelvarin::testing {

namespace fs = std::filesystem;

namespace {

bool mounted_at(const fs::path& mount_point, const std::string& type)
{
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    const std::string needle = " " + mount_point.string() + " ";
    while (std::getline(table, line))
        if (line.find(needle) != std::string::npos && line.find(type) != std::string::npos)
            return true;
    return false;
}

// Whether the daemon answers requests to its mount. The mount shows in the table before the daemon
// has answered the kernel's first request (INIT), and until it has, every other request waits for
// that instead: a daemon stopped in between would hold them where a stuck call is not looked for,
// and a running one would not yet answer what a test asks first.
bool answers(const fs::path& mount_point)
{
    std::error_code ec;
    fs::directory_iterator listing(mount_point, ec);
    return !ec;
}

// The kernel function a thread sleeps in while its FUSE request waits for the daemon.
constexpr std::string_view kFuseWaitChannel = "request_wait_answer";

}  // namespace

int calls_stuck_on_fuse(pid_t pid)
{
    int waiting = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream wchan(task.path() / "wchan");
        std::string channel;
        std::getline(wchan, channel);
        if (channel == kFuseWaitChannel)
            ++waiting;
    }
    return waiting;
}

bool wait_for_calls_stuck_on_fuse(pid_t pid, std::chrono::seconds limit, int count)
{
    return eventually([&] { return calls_stuck_on_fuse(pid) >= count; }, limit, std::chrono::milliseconds(25));
}

StoppableMount::StoppableMount(fs::path mount_point)
    : StoppableMount(std::move(mount_point), KELVARIN_TEST_STOPPABLE_FS, {}, "stoppable")
{
}

StoppableMount::StoppableMount(fs::path mount_point, std::string daemon, std::vector<std::string> arguments,
                               std::string subtype)
    : mount_point_(std::move(mount_point))
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why_not_ = "this machine has no usable /dev/fuse";
        return;
    }
    fs::create_directories(mount_point_);
    daemon_ = ::fork();
    if (daemon_ == 0) {
        // A process group of its own, out of the test run's. Once stopped, the daemon would make
        // the run's group one with a stopped member: when the shell that started the run goes away
        // first, the kernel hangs up such a group (SIGHUP, then SIGCONT to every member), and the
        // daemon, ending on the hang-up, would drop the mount under every test of the run at once.
        // Should the test die first, the daemon is told to end (SIGTERM); a stopped one is also
        // continued, its group having lost its one tie to the session, so it unmounts either way.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        arguments.insert(arguments.begin(), daemon);
        arguments.push_back(mount_point_.string());
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(daemon.c_str(), argv.data());
        ::_exit(127);
    }
    // Ready once the daemon answers; a daemon that exits instead could not mount. However long a
    // loaded machine takes to start it, the test waits: a slow mount is no reason to skip a test.
    for (;;) {
        int status = 0;
        if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
            daemon_ = -1;
            why_not_ = "the FUSE daemon could not mount (no FUSE permission in this container?)";
            return;
        }
        if (mounted_at(mount_point_, "fuse." + subtype) && answers(mount_point_)) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

void StoppableMount::stop()
{
    if (daemon_ > 0)
        ::kill(daemon_, SIGSTOP);
}

void StoppableMount::arm_stall()
{
    if (daemon_ > 0)
        ::kill(daemon_, SIGUSR1);
}

void StoppableMount::arm_listing_stall()
{
    if (daemon_ > 0)
        ::kill(daemon_, SIGUSR2);
}

bool StoppableMount::wait_until_stopped(std::chrono::seconds limit)
{
    if (daemon_ <= 0)
        return false;
    bool ended = false;
    bool stopped = eventually(
        [&] {
            int status = 0;
            pid_t seen = ::waitpid(daemon_, &status, WNOHANG | WUNTRACED);
            ended = seen == daemon_ && !WIFSTOPPED(status);
            return ended || (seen == daemon_ && WIFSTOPPED(status));
        },
        limit, std::chrono::milliseconds(25));
    if (ended)
        daemon_ = -1;
    return stopped && !ended;
}

void StoppableMount::resume()
{
    if (daemon_ > 0)
        ::kill(daemon_, SIGCONT);
}

void StoppableMount::kill_daemon()
{
    if (daemon_ <= 0)
        return;
    ::kill(daemon_, SIGKILL);
    ::waitpid(daemon_, nullptr, 0);
    daemon_ = -1;
    killed_ = true;
}

StoppableMount::~StoppableMount()
{
    if (killed_) {
        auto command = "fusermount3 -u -z '" + mount_point_.string() + "' 2>/dev/null";
        (void)std::system(command.c_str());
    }
    if (daemon_ <= 0)
        return;
    resume();
    // A lazy unmount frees the mount point at once, even with callers still inside the mount;
    // told to end, the daemon finishes the request in hand and exits, and calls still waiting on
    // it fail instead of keeping it alive.
    auto command = "fusermount3 -u -z '" + mount_point_.string() + "' 2>/dev/null";
    (void)std::system(command.c_str());
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
}

}  // namespace kelvarin::testing
