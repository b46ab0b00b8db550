// The round trip of one IPC call through the bridge, as the page makes it: the real program
// (headless, in a temporary home), one kept-alive connection, a small command. Prints the
// percentiles of the wall time per call. Not a test: nothing fails on a time.
//   bench_ipc <program> [calls]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <httplib.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Spawns the given program with its standard output on a pipe, reads the launch URL from it, and
// opens that URL to obtain the cookie and token that the timed POST requests carry. The URL has to
// come first, since it also holds the port the HTTP client connects to. Calls run one after
// another on one client, and the sorted times give the percentiles. The program is stopped and
// waited for before its temporary folders are deleted.
extern char** environ;

namespace {

// An empty address is how start reports failure, be it the pipe, the spawn or output that ended
// early; main tests only that field.
struct Program {
    pid_t pid = -1;
    std::string address;
};

Program start(const std::string& binary, const std::filesystem::path& root)
{
    for (auto dir : {"home", "data", "run"})
        std::filesystem::create_directories(root / dir);
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    // The child gets these four variables alone, not the caller's environment, so HOME and the XDG
    // paths point below root.
    std::vector<std::string> env = {"HOME=" + (root / "home").string(), "XDG_DATA_HOME=" + (root / "data").string(),
                                    "XDG_RUNTIME_DIR=" + (root / "run").string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    // envp points into the strings of env, so env must stay unchanged until the spawn.
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string headless = "--headless";
    std::string program = binary;
    char* argv[] = {program.data(), headless.data(), nullptr};
    int out[2];
    if (::pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    Program started;
    if (posix_spawn(&started.pid, argv[0], &actions, nullptr, argv, envp.data()) != 0)
        return {};
    // The parent's write end must close too: while it stays open, the read below cannot see end of
    // file when the program exits early.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    std::regex launch(R"((http://127\.0\.0\.1:\d+/launch\?secret=[0-9a-f]+))");
    std::smatch match;
    char buffer[4096];
    while (!std::regex_search(output, match, launch)) {
        auto n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            return started;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    started.address = match[1];
    return started;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_ipc <program> [calls]\n");
        return 2;
    }
    const int calls = argc > 2 ? std::atoi(argv[2]) : 5000;
    auto root = std::filesystem::temp_directory_path() / fmt::format("kelvarin-ipc-bench-{}", ::getpid());
    auto program = start(argv[1], root);
    if (program.address.empty()) {
        std::fprintf(stderr, "the program did not print its launch address\n");
        return 1;
    }
    // The last colon precedes the port, and stoi stops at the slash: ":4000/launch?secret=ab"
    // gives 4000.
    auto port = std::stoi(program.address.substr(program.address.rfind(':') + 1));
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);   // as browsers do
    auto launched = client.Get(program.address.substr(program.address.find("/launch")));
    // The client does not follow redirects by default, so the answer's own Set-Cookie and Location
    // headers can be read here.
    auto cookie = launched->get_header_value("Set-Cookie");
    auto location = launched->get_header_value("Location");
    httplib::Headers headers = {{"Cookie", cookie.substr(0, cookie.find(';'))},
                                {"Origin", fmt::format("http://127.0.0.1:{}", port)},
                                {"X-Kelvarin-Token", location.substr(location.find('=') + 1)}};

    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(calls));
    for (int i = 0; i < calls + 100; ++i) {
        auto begin = std::chrono::steady_clock::now();
        auto answer = client.Post("/ipc/plugin:app%7Cversion", headers, "{}", "application/json");
        auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
        // A failed call ends the loop, yet the times gathered so far are still reported.
        if (!answer || answer->status != 200) {
            std::fprintf(stderr, "call %d failed\n", i);
            break;
        }
        if (i >= 100)   // the first calls warm the connection and the pools
            micros.push_back(took);
    }
    ::kill(program.pid, SIGTERM);
    ::waitpid(program.pid, nullptr, 0);
    std::filesystem::remove_all(root);
    if (micros.empty())
        return 1;
    std::sort(micros.begin(), micros.end());
    // The index is rounded down: with 5000 times, p99 is 0.99 * 4999 = 4949.01, so element 4949.
    auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    std::printf("IPC round trip over %zu calls: p50 %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us\n", micros.size(),
                at(0.5), at(0.9), at(0.99), micros.back());
    return 0;
}
