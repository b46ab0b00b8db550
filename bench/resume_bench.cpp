// A resumed card copy of a small-file card into a project and a backup, through the real program: the copy is stopped hard at
// the start of its verification (every file already published, at the test point the program
// reports), the program started again and the interrupted session resumed, which finds every file
// already at its destination, proves it identical and verifies the copy. The row gives the
// resume's wall time (from the command to "done") and the program's CPU over it, from
// /proc/<pid>/stat.
//
// The card is a folder under the media-roots seam with the disk-facts seam, so the build needs the
// test support.
//   bench_resume [files] [program]   default: KELVARIN_BENCH_SMALL_FILES, else 20000 files of
//                                    16 KiB; the program built beside this driver
// With KELVARIN_BENCH_RESUME_STRACE=<file> the resumed program's system calls are counted by
// `strace -f -c` into <file>.

#include "support/card_copy_program.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kelvarin;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// User and system CPU of process `pid` and its threads so far, in seconds.
double process_cpu_seconds(pid_t pid)
{
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(end_of_name + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int n = 3; fields >> field; ++n) {
        if (n == 14)
            utime = std::stod(field);
        if (n == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// `strace -f -c` attached to `pid`, writing its counts to `output` once stopped.
pid_t attach_strace(pid_t pid, const std::string& output)
{
    const pid_t child = fork();
    if (child == 0) {
        const auto target = std::to_string(pid);
        execlp("strace", "strace", "-f", "-c", "-o", output.c_str(), "-p", target.c_str(), nullptr);
        _exit(127);
    }
    std::this_thread::sleep_for(1s);   // strace attaches to every thread before it counts
    return child;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* env_files = std::getenv("KELVARIN_BENCH_SMALL_FILES");
    const int files = argc > 1 ? std::atoi(argv[1]) : env_files ? std::atoi(env_files) : 20000;
    const fs::path binary = argc > 2 ? fs::path(argv[2]) : fs::path(KELVARIN_BINARY);
    const char* strace_output = std::getenv("KELVARIN_BENCH_RESUME_STRACE");

    kelvarin::testing::CardCopyProgram program;
    for (int i = 0; i < files; ++i)
        kelvarin::testing::CardCopyProgram::put(program.card() / fmt::format("DCIM/{:03}CANON/IMG_{:05}.JPG", 100 + i / 2000, i),
                                      std::string(16 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(i));

    if (!program.start({"KELVARIN_TEST_CRASH_POINT=verifying:1"}, binary)) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    const auto project = program.create_project("夜景");
    auto request = program.request(project);
    fs::create_directories(program.backup_disk() / "备份");
    request["backupDir"] = (program.backup_disk() / "备份").string();   // two copies, each written by its own lane
    const auto first = program.start_copy(request);
    if (first.empty() || !program.process().wait_for_test_point("crash-point", std::chrono::seconds(3600))) {
        std::fprintf(stderr, "the copy did not reach its verification\n");
        return 1;
    }
    program.kill();

    if (!program.start({}, binary)) {
        std::fprintf(stderr, "the program did not start again\n");
        return 1;
    }
    const pid_t pid = program.process().pid();
    const pid_t tracer = strace_output ? attach_strace(pid, strace_output) : -1;
    const double cpu_before = process_cpu_seconds(pid);
    const auto start = Clock::now();
    auto resumed = program.invoke("resume_interrupted_copy", {{"id", first}, {"mountPoint", program.card().string()}});
    if (resumed.status != 200) {
        std::fprintf(stderr, "resume refused: %s\n", resumed.body.dump().c_str());
        return 1;
    }
    const auto status = program.wait_until_finished(resumed.body.get<std::string>(), 3600);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = process_cpu_seconds(pid) - cpu_before;
    if (tracer > 0) {
        kill(tracer, SIGINT);
        waitpid(tracer, nullptr, 0);
    }
    std::printf("load: %.2f\n", [] { double load[1]{}; return getloadavg(load, 1) == 1 ? load[0] : 0.0; }());
    std::printf("resumed copy, %d files of 16 KiB, two copies  %7.2f s wall  %7.2f s CPU  %7.1f µs CPU/file  %s\n",
                files, wall, cpu, cpu * 1e6 / files, status.c_str());
    return status == "done" ? 0 : 1;
}
