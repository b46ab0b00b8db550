#include "platform/child_process.hpp"

#include "platform/unique_fd.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kelvarin::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return AppError::io(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads what is ready on `fd` into `sink` (beyond the cap it is read and dropped, so the child
// never blocks on a full pipe); false once the pipe is closed.
bool drain(int fd, std::string& sink, std::size_t cap)
{
    char buffer[16384];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN;
    if (got == 0)
        return false;
    auto room = cap > sink.size() ? cap - sink.size() : 0;
    sink.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
    return true;
}

// A killed child normally dies at once; one stuck in the kernel on a hung mount dies only when
// that call returns, which may be never. Its caller does not wait for that: a thread of its own
// reaps it whenever it goes, so no zombie is left either way.
void reap_killed(pid_t child)
{
    constexpr auto kPatience = std::chrono::milliseconds(1000);
    auto until = Clock::now() + kPatience;
    while (Clock::now() < until) {
        pid_t done = ::waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            return;
        ::usleep(10000);
    }
    std::thread([child] {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

Result<ChildRun> run_child(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                           std::size_t output_cap)
{
    if (argv.empty() || !argv.front().starts_with('/'))
        return AppError::io(EINVAL, "系统工具必须以绝对路径调用");
    auto out = TRY(make_pipe());
    auto err = TRY(make_pipe());

    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    // A group of its own, so the deadline ends whatever the tool started too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = 0;
    int failed = ::posix_spawn(&child, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return AppError::io(failed);
    out.write.reset();
    err.write.reset();

    ChildRun run;
    auto until = Clock::now() + deadline;
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            break;
        }
        pollfd fds[2] = {{out_open ? out.read.get() : -1, POLLIN, 0}, {err_open ? err.read.get() : -1, POLLIN, 0}};
        int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            out_open = drain(out.read.get(), run.standard_output, output_cap);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            err_open = drain(err.read.get(), run.standard_error, output_cap);
    }
    // Both pipes closed usually means the child is ending; give it until the deadline to exit.
    int status = 0;
    bool reaped = false;
    while (!run.timed_out) {
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            reaped = true;
            break;
        }
        if (done < 0 && errno != EINTR)
            break;
        if (Clock::now() >= until)
            run.timed_out = true;
        else
            ::usleep(10000);
    }
    if (run.timed_out) {
        ::kill(-child, SIGKILL);
        reap_killed(child);
        return run;
    }
    if (reaped && WIFEXITED(status))
        run.exit_code = WEXITSTATUS(status);
    return run;
}

}  // namespace kelvarin::platform
