#include "support/program_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelvarin::testing {

ProgramProcess::ProgramProcess(const std::filesystem::path& root, std::vector<std::string> args,
                               std::vector<std::string> environment, std::filesystem::path binary)
    : data_home_(root / "data")
{
    auto home = root / "home";
    auto runtime = root / "runtime";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);

    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        for (std::string_view dropped : {"HOME=", "XDG_", "DISPLAY=", "WAYLAND_DISPLAY="}) {
            if (entry.starts_with(dropped))
                goto skip;
        }
        env_texts.emplace_back(entry);
    skip:;
    }
    // The entries of `environment` come first: the first entry of a name is the one read.
    env_texts.insert(env_texts.begin(), environment.begin(), environment.end());
    env_texts.push_back("HOME=" + home.string());
    env_texts.push_back("XDG_DATA_HOME=" + data_home_.string());
    env_texts.push_back("XDG_RUNTIME_DIR=" + runtime.string());

    std::vector<std::string> argv_texts = {binary.string()};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_texts)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_texts)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t test = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Only calls that are safe between fork and exec in a process with threads.
        // A process group of its own, out of the test run's: a test that stops the program (SIGSTOP)
        // would otherwise make the run's group one with a stopped member, and when the shell that
        // started the run ends first the kernel hangs that group up, which ends the stopped program
        // under the test. Its own group stays tied to the session by the test process.
        setpgid(0, 0);
        // Out of the run's group, a terminal's Ctrl-C no longer reaches it: it ends with the test
        // process instead, however that ends (a crash, Ctrl-C, a time limit), as no destructor runs then.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != test)
            _exit(127);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        constexpr std::string_view kNotStarted = "could not start the program\n";
        (void)!write(STDERR_FILENO, kNotStarted.data(), kNotStarted.size());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (pid_ < 0)
        throw std::runtime_error("could not start the program");
}

ProgramProcess::~ProgramProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && waitpid(pid_, &status_, WNOHANG) == 0; ++i)
            usleep(50000);
        if (waitpid(pid_, &status_, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
    }
    close(out_fd_);
    close(err_fd_);
}

void ProgramProcess::drain(bool block, int timeout_ms)
{
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(fds, 2, block ? timeout_ms : 0) <= 0)
        return;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].revents & (POLLIN | POLLHUP)) {
            auto n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? stdout_ : stderr_).append(buffer, static_cast<std::size_t>(n));
        }
    }
}

std::string ProgramProcess::wait_for_output(const std::string& text, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (stdout_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) {
            pid_ = -1;
            drain(false, 0);
            drain(false, 0);
            break;
        }
        drain(true, 100);
    }
    return stdout_.find(text) == std::string::npos ? std::string() : stdout_;
}

std::string ProgramProcess::wait_for_launch_address(std::chrono::seconds limit)
{
    return launch_address_in(wait_for_output(std::string(kRunningBanner), limit));
}

bool ProgramProcess::wait_for_test_point(std::string_view point, std::chrono::seconds limit)
{
    return !wait_for_output("kelvarin-test-point: " + std::string(point), limit).empty();
}

bool ProgramProcess::send_signal(int signal)
{
    return pid_ > 0 && kill(pid_, signal) == 0;
}

int ProgramProcess::stop(int signal)
{
    send_signal(signal);
    return wait();
}

int ProgramProcess::wait(std::chrono::seconds limit)
{
    if (pid_ > 0) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (waitpid(pid_, &status_, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the program did not end within " << limit.count() << " s; killed";
                kill(pid_, SIGKILL);
                waitpid(pid_, &status_, 0);
                break;
            }
            drain(true, 100);
        }
        pid_ = -1;
    }
    for (int i = 0; i < 8; ++i)
        drain(false, 0);
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string launch_address_in(const std::string& output)
{
    std::smatch match;
    static const std::regex address(R"(http://127\.0\.0\.1:\d+/launch\?secret=[0-9a-f]{64})");
    if (!std::regex_search(output, match, address))
        return {};
    return match.str();
}

std::vector<std::string> code_mapped(pid_t pid, std::span<const std::string_view> names)
{
    std::vector<std::string> mapped;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        auto name = line.substr(std::min(line.find('/'), line.size()));
        for (auto code : names) {
            if (name.find(code) != std::string::npos && std::find(mapped.begin(), mapped.end(), name) == mapped.end())
                mapped.push_back(name);
        }
    }
    return mapped;
}

std::vector<std::string> window_code_mapped(pid_t pid)
{
    // The module is mapped from a memory file, which the maps show as "/memfd:kelvarin-window".
    constexpr std::string_view kWindowCode[] = {"memfd:kelvarin-window", "/libgtk-3.so", "/libgdk-3.so",
                                                "/libwebkit2gtk-4.1.so"};
    return code_mapped(pid, kWindowCode);
}

}  // namespace kelvarin::testing
