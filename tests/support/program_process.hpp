#pragma once
// The real program started as a child process against temporary HOME and XDG directories,
// without a display, with its standard output and error captured.

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kelvarin::testing {

// What the program prints on standard output once it serves the page, before the launch address.
inline constexpr std::string_view kRunningBanner = "Kelvarin is running: open ";

class ProgramProcess {
public:
    // Starts KELVARIN_BINARY with `args`; HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR point into
    // `root` (created as needed). `environment` adds "NAME=value" entries (a DISPLAY, a test seam) or replaces those.
    // `binary` starts another copy of the program in place of KELVARIN_BINARY. The program leads a
    // process group of its own, so a test may stop it (SIGSTOP) whatever becomes of the run's shell,
    // and is killed when the thread that started it ends: start it from the test's own thread.
    ProgramProcess(const std::filesystem::path& root, std::vector<std::string> args = {"--headless"},
                   std::vector<std::string> environment = {}, std::filesystem::path binary = KELVARIN_BINARY);
    ~ProgramProcess();   // ends the program (SIGTERM, then SIGKILL) if it still runs
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Waits until standard output holds `text`; answers the output so far ("" when the program
    // ended or the wait ran out first).
    std::string wait_for_output(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60));
    // Waits for the running banner; answers the launch address it names ("" as above).
    std::string wait_for_launch_address(std::chrono::seconds limit = std::chrono::seconds(60));
    // Waits until the program says it holds at the test point `point` (KELVARIN_TEST_POINT, or
    // "crash-point …" of KELVARIN_TEST_CRASH_POINT); false when it ended or the wait ran out first.
    bool wait_for_test_point(std::string_view point, std::chrono::seconds limit = std::chrono::seconds(300));
    // Sends `signal` to the program while it is this test's child (running, stopped or ended but not
    // yet waited for); false once it was waited for, when its process id may already name another
    // process.
    bool send_signal(int signal);
    // Sends `signal` and waits for the exit; answers the exit status (-1 when killed by a signal).
    int stop(int signal);
    // Waits for the program to end by itself; answers its exit status. A program still running after
    // `limit` fails the test and is killed (-1), so a quit that hangs shows as that, not as ctest's timeout.
    int wait(std::chrono::seconds limit = std::chrono::seconds(120));

    pid_t pid() const { return pid_; }
    const std::string& output() const { return stdout_; }
    const std::string& errors() const { return stderr_; }
    std::filesystem::path data_directory() const { return data_home_ / "com.kelvarin.desktop"; }

private:
    void drain(bool block, int timeout_ms);

    std::filesystem::path data_home_;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string stdout_;
    std::string stderr_;
    int status_ = 0;
};

// The address the program printed ("http://127.0.0.1:<port>/launch?secret=…"), or "".
std::string launch_address_in(const std::string& output);

// The mappings of process `pid` whose names (as /proc/<pid>/maps shows them) contain one of
// `names`, each once.
std::vector<std::string> code_mapped(pid_t pid, std::span<const std::string_view> names);

// The window's code and libraries that process `pid` has mapped (its module, GTK, WebKitGTK).
std::vector<std::string> window_code_mapped(pid_t pid);

}  // namespace kelvarin::testing
