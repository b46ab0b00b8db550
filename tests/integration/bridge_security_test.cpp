// The bridge as a hostile local client meets it: raw requests against the real program.
#include "support/bridge_client.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace kelvarin::testing;

namespace {


// Opens a blocking IPv4 connection to the loopback address and hands the descriptor to the caller,
// who has to close it. A failed connect is recorded with EXPECT, because the ASSERT macros can't
// be used in a function that returns a value, so the descriptor comes back even then.
int connect_to(std::uint16_t port)
{
    // SOCK_CLOEXEC keeps these sockets out of programs started later. An inherited copy would hold
    // a connection open after the test had closed its own.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// When the limit passes first, `bytes` still holds what arrived until then and `closed` stays
// false.
struct Received {
    std::string bytes;
    bool closed = false;   // the server closed the connection
};

// Reads until the server closes the connection or `limit` passes.
Received read_until_closed(int fd, std::chrono::milliseconds limit)
{
    Received received;
    // One fixed deadline covers the whole read, so a server that sends a little at a time can't
    // stretch the limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // The remaining time is tested before poll sees it, since a negative timeout would make
        // poll wait without end. The cast to milliseconds rounds down, so with less than one
        // millisecond left the read ends here.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return received;
        char buffer[4096];
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative result an error such as a reset. Both count as
        // closed, and the bytes read before are kept.
        if (n <= 0) {
            received.closed = true;
            return received;
        }
        received.bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Sends `request` as it stands (the server may close before all of it went) and answers the
// response's status code, or 0 when none came.
int status_of_raw(std::uint16_t port, const std::string& request)
{
    int fd = connect_to(port);
    std::size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a write to a connection the server has closed into an error result.
        // Without it SIGPIPE would end the test program. Leaving the loop then is no failure, as
        // the refusal may already be waiting to be read.
        auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    // A server that keeps the connection open costs the full five seconds here, which is why
    // requests that are expected to succeed carry "Connection: close".
    auto answer = read_until_closed(fd, std::chrono::seconds(5)).bytes;
    ::close(fd);
    if (!answer.starts_with("HTTP/1.1 "))
        return 0;
    // The prefix checked above is nine characters long, so the status starts at index 9: "HTTP/1.1
    // 403 ..." gives 403.
    return std::stoi(answer.substr(9, 3));
}

struct RunningProgram {
    explicit RunningProgram(const TempDir& root, std::vector<std::string> environment = {})
        : process(root.path(), {"--headless"}, std::move(environment))
    {
        address = process.wait_for_launch_address();
        // The port follows the last colon, and stoi stops at the first character that isn't a
        // digit, so the path behind the port does no harm.
        port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
    }

    ProgramProcess process;
    std::string address;
    std::uint16_t port = 0;
};

// The order carries the proof: the store is loaded, the refused requests go out, one accepted call
// follows, and only then is settings.json read.
TEST(BridgeSecurity, RefusesEveryRequestThatIsNotTheLaunchedPagesAndRunsNothing)
{
    TempDir root;
    RunningProgram program(root);
    ASSERT_FALSE(program.address.empty()) << program.process.errors();
    auto page = open_launch_address(program.address);
    // The wrong tokens below are also 64 characters long, so they match the real one in length and
    // differ only in content.
    ASSERT_EQ(page.token.size(), 64u);
    const auto host = fmt::format("127.0.0.1:{}", program.port);

    // Each refused request would write its own key into settings.json if it ran.
    int key = 0;
    // Builds a complete call that writes to the store. `headers` must end each of its lines with
    // CRLF, because Content-Length follows directly. Without a body of its own, a call gets the
    // next key: refused0, refused1 and so on.
    auto store_call = [&](const std::string& headers, std::string body = {}) {
        if (body.empty())
            body = fmt::format(R"({{"path":"settings.json","key":"refused{}","value":1}})", key++);
        // The "%7C" is the percent-encoded "|" of the command name. The length is taken from the
        // body itself, so the framing is right and a refusal must come from the headers under
        // test.
        return fmt::format("POST /ipc/plugin:store%7Cset HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}", headers, body.size(), body);
    };
    const auto cookie = "Cookie: " + page.cookie + "\r\n";
    const auto origin = "Origin: " + page.origin + "\r\n";
    const auto token = "X-Kelvarin-Token: " + page.token + "\r\n";
    const auto good_host = "Host: " + host + "\r\n";
    // The full set of headers a call of the page carries. The cases below leave out, replace or
    // add to parts of it, so that a refusal points to that one difference.
    const auto checked = good_host + cookie + origin + token;

    struct Case {
        std::string_view what;
        std::string request;
        int status;
    };
    // The 403 cases fail on who is asking, the others on the form of the request. "body over the
    // cap" only announces 9000000 bytes and sends none, so its 413 has to come from the head
    // alone; a server waiting for the body would give status 0 after five seconds.
    const std::vector<Case> cases = {
        {"foreign host", store_call("Host: localhost:" + std::to_string(program.port) + "\r\n" + cookie + origin + token), 403},
        {"no host", store_call(cookie + origin + token), 403},
        {"foreign origin", store_call(good_host + cookie + "Origin: http://127.0.0.1:1\r\n" + token), 403},
        {"no origin on a call", store_call(good_host + cookie + token), 403},
        {"cross-site fetch", store_call(checked + "Sec-Fetch-Site: same-site\r\n"), 403},
        {"no token: the cookie alone", store_call(good_host + cookie + origin), 403},
        {"wrong token", store_call(good_host + cookie + origin + "X-Kelvarin-Token: " + std::string(64, '0') + "\r\n"), 403},
        {"token without the cookie", store_call(good_host + origin + token), 403},
        {"a second token header", store_call(checked + token), 400},
        {"event stream with the cookie alone", "GET /events HTTP/1.1\r\n" + good_host + cookie + "\r\n", 403},
        {"event stream with a wrong token",
         "GET /events?token=" + std::string(64, '0') + " HTTP/1.1\r\n" + good_host + cookie + "\r\n", 403},
        {"test seam with the cookie alone", "GET /test/opener/opened HTTP/1.1\r\n" + good_host + cookie + "\r\n", 403},
        {"method", "DELETE /index.html HTTP/1.1\r\n" + checked + "\r\n", 405},
        {"oversized head", "GET /index.html HTTP/1.1\r\n" + checked + "X-Pad: " + std::string(20 * 1024, 'a') + "\r\n\r\n", 431},
        {"too many header lines",
         [&] {
             std::string many = "GET /index.html HTTP/1.1\r\n" + checked;
             for (int i = 0; i < 120; ++i)
                 many += fmt::format("X-{}: 1\r\n", i);
             return many + "\r\n";
         }(),
         431},
        {"chunked body",
         "POST /ipc/plugin:store%7Cset HTTP/1.1\r\n" + checked + "Transfer-Encoding: chunked\r\n\r\n" +
             R"(2f)" "\r\n" R"({"path":"settings.json","key":"chunk","value":1})" "\r\n0\r\n\r\n",
         411},
        {"compressed body", store_call(checked + "Content-Encoding: gzip\r\n"), 415},
        {"body over the cap", "POST /ipc/plugin:store%7Cset HTTP/1.1\r\n" + checked + "Content-Length: 9000000\r\n\r\n", 413},
        {"bare line feeds", "POST /ipc/plugin:store%7Cset HTTP/1.1\n" + checked + "\r\n", 400},
    };
    const std::string load = R"({"path":"settings.json"})";
    // This has to come before the refused cases. In a store not yet loaded, a refused write that
    // ran after all might leave no trace in the file.
    ASSERT_EQ(status_of_raw(program.port, fmt::format("POST /ipc/plugin:store%7Cload HTTP/1.1\r\n{}Connection: close\r\n"
                                                      "Content-Length: {}\r\n\r\n{}",
                                                      checked, load.size(), load)),
              200)
        << "the store saves every change once loaded";
    for (const auto& c : cases)
        EXPECT_EQ(status_of_raw(program.port, c.request), c.status) << c.what;

    // The old token route hands nothing to the cookie: it is the page like any other path.
    auto client = httplib::Client("127.0.0.1", program.port);
    auto token_route = client.Get("/bridge/token", {{"Cookie", page.cookie}});
    // The result is empty when no response came, so it is checked before it is dereferenced.
    ASSERT_TRUE(token_route);
    EXPECT_EQ(token_route->body.find(page.token), std::string::npos);
    EXPECT_EQ(token_route->get_header_value("Content-Type"), "text/html");

    // The same call, checked, runs; none of the refused ones did.
    EXPECT_EQ(status_of_raw(program.port, store_call(checked + "Connection: close\r\n",
                                                     R"({"path":"settings.json","key":"accepted","value":1})")),
              200);
    auto settings = read_file(program.process.data_directory() / "settings.json");
    // The control for the two checks below: it shows that a call that runs does reach this file,
    // so the absence of the other keys means something.
    EXPECT_NE(settings.find("accepted"), std::string::npos) << settings;
    // The common prefix finds any of the numbered keys. The chunked case writes its body by hand
    // with the key "chunk" and so needs its own check.
    EXPECT_EQ(settings.find("refused"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("chunk"), std::string::npos) << settings;
}

TEST(BridgeSecurity, SlowClientsAndManyEventStreamsLeaveCallsAThread)
{
    TempDir root;
    RunningProgram program(root);
    ASSERT_FALSE(program.address.empty()) << program.process.errors();
    BridgeSession page(program.address);
    const auto host = fmt::format("127.0.0.1:{}", program.port);

    // These descriptors stay open until the end of the test; closing them earlier would take away
    // the load the call is measured under.
    std::vector<int> held;
    // Clients that drip a head and never finish it.
    for (int i = 0; i < 100; ++i) {
        int fd = connect_to(program.port);
        ::send(fd, "GET /index.html HTTP/1.1\r\nX-Slow: ", 34, MSG_NOSIGNAL);
        held.push_back(fd);
    }
    // Streams of the page that stay open.
    std::vector<int> streams;
    for (int i = 0; i < 70; ++i) {
        int fd = connect_to(program.port);
        auto request = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\n\r\n", events_path(page.page()), host,
                                   page.page().cookie);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        streams.push_back(fd);
    }

    // The clock starts after the 170 connections are opened, so only the call itself is timed.
    auto started = std::chrono::steady_clock::now();
    auto answer = page.invoke("plugin:app|version");
    EXPECT_EQ(answer.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "the call waited for a thread";

    // Opening streams closes the oldest: most of the 70 have ended.
    int ended = 0;
    for (int fd : streams) {
        // A stream that is still open uses up its whole 500 ms, while one that has ended returns
        // as soon as its remaining bytes are read.
        auto received = read_until_closed(fd, std::chrono::milliseconds(500));
        ended += received.closed ? 1 : 0;
    }
    // Of the 70 streams at most 10 may still be open.
    EXPECT_GE(ended, 60);
    for (int fd : held)
        ::close(fd);
    for (int fd : streams)
        ::close(fd);
}

// Connections of the same user that send nothing, and admitted heads whose body never comes,
// keep no call of the page waiting: each call on a new connection is answered before any of them
// could have reached the head deadline the bridge documents (10 s), the longest it promises.
TEST(BridgeSecurity, IdleConnectionsOfTheSameUserDelayNoCallOfThePage)
{
    constexpr auto kHeadDeadline = std::chrono::seconds(10);
    TempDir root;
    RunningProgram program(root);
    ASSERT_FALSE(program.address.empty()) << program.process.errors();
    BridgeSession page(program.address);
    // The head carries the page's cookie, origin and token, so it isn't turned away for those. It
    // announces two bytes of body that are never sent, which leaves the server waiting for them.
    const auto without_body =
        fmt::format("POST /ipc/plugin:app%7Cversion HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\nOrigin: {}\r\n"
                    "X-Kelvarin-Token: {}\r\nContent-Length: 2\r\n\r\n",
                    program.port, page.page().cookie, page.page().origin, page.page().token);

    // `silent` and `bodies_missing` are added up to get the number of connections, and a nonzero
    // `bodies_missing` makes each of them send the head. A case therefore sets one of the two and
    // leaves the other at 0.
    struct Case {
        std::string_view what;
        int silent;
        int bodies_missing;
        int calls;
    };
    const Case cases[] = {
        {"500 that send nothing", 500, 0, 5},
        {"200 that send nothing", 200, 0, 3},
        {"70 admitted heads whose body never comes", 0, 70, 3},
        {"300 that send nothing", 300, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before the first idle connection opens, and not reset between calls. All calls of
        // a case share the ten seconds: if opening 500 connections takes one second, the five
        // calls together have nine left. An answer that only came because idle connections ran
        // into their deadline would thus be too late.
        const auto began = std::chrono::steady_clock::now();
        std::vector<int> idle;
        for (int i = 0; i < c.silent + c.bodies_missing; ++i) {
            idle.push_back(connect_to(program.port));
            if (c.bodies_missing > 0)
                ::send(idle.back(), without_body.data(), without_body.size(), MSG_NOSIGNAL);
        }
        for (int i = 0; i < c.calls; ++i) {
            EXPECT_EQ(invoke_apart(page.page(), "plugin:app|version", kelvarin::core::Json::object(), 30).status, 200) << "call " << i;
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
            EXPECT_LT(waited.count(), std::chrono::milliseconds(kHeadDeadline).count())
                << "call " << i << " waited until connections opened before it could have been closed";
        }
        // Closed before the next case, so that each case starts with its own number of idle
        // connections.
        for (int fd : idle)
            ::close(fd);
    }
}

TEST(BridgeSecurity, ClosesConnectionsOfAnotherUserBeforeReadingThem)
{
    // Switching to another user and group id needs privileges an ordinary account lacks, so the
    // test is skipped there.
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a client as another user needs root (setpriv)";
    TempDir root;
    RunningProgram program(root);
    ASSERT_FALSE(program.address.empty()) << program.process.errors();
    auto page = open_launch_address(program.address);

    // `as_user` is a command prefix, and an empty one runs the client as the test's own user. The
    // script stands inside double quotes on the command line, so it must contain none itself. The
    // raw string leaves "\r\n" as written for the shell's printf to turn into line ends.
    auto fetch = [&](std::string_view as_user) {
        // bash's /dev/tcp: the client needs nothing the other user could lack.
        auto script = fmt::format(
            R"(exec 3<>/dev/tcp/127.0.0.1/{0}; printf 'GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nCookie: {1}\r\nConnection: close\r\n\r\n' >&3; timeout 5 cat <&3)",
            program.port, page.cookie);
        auto command = fmt::format("{} bash -c \"{}\" 2>/dev/null", as_user, script);
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            while (auto n = std::fread(buffer, 1, sizeof buffer, pipe))
                output.append(buffer, n);
            ::pclose(pipe);
        }
        return output;
    };
    // Shows that the script does get a page when the user is right, before the same script is run
    // as somebody else.
    EXPECT_TRUE(fetch("").starts_with("HTTP/1.1 200")) << "the same user is served";
    EXPECT_EQ(fetch("setpriv --reuid=65534 --regid=65534 --clear-groups"), "") << "another user got an answer";
}

TEST(BridgeSecurity, TwoStartsWithDifferentRuntimeFoldersLeaveOneServing)
{
    TempDir root;
    RunningProgram first(root);
    ASSERT_FALSE(first.address.empty()) << first.process.errors();

    // Both programs share the root and differ only in their runtime folder, so the second has to
    // find the first by something outside that folder.
    auto other_runtime = root / "other-runtime";
    std::filesystem::create_directories(other_runtime);
    std::filesystem::permissions(other_runtime, std::filesystem::perms::owner_all);
    ProgramProcess second(root.path(), {"--headless"}, {"XDG_RUNTIME_DIR=" + other_runtime.string()});
    // The second start must end by itself and with success, having printed the address of the one
    // that serves.
    EXPECT_EQ(second.wait(), 0) << second.errors();
    auto handed = launch_address_in(second.output());
    // Only the part before "/launch" is compared, that is scheme, host and port; what follows may
    // differ between the two. If the second printed no address, the empty string doesn't match and
    // the check fails.
    EXPECT_EQ(handed.substr(0, handed.find("/launch")), first.address.substr(0, first.address.find("/launch")))
        << second.output();
}

}  // namespace

namespace {

TEST(BridgeSecurity, TheDataDirectoryAndItsFilesAreTheUsersAlone)
{
    TempDir root;
    // As earlier runs left it: created with the umask.
    auto data = root / "data" / "com.kelvarin.desktop";
    std::filesystem::create_directories(data / "logs");
    // The modes are set explicitly, so the starting point is the same whatever umask the test runs
    // under.
    std::filesystem::permissions(data, std::filesystem::perms(0755));
    write_file(data / "logs" / "Kelvarin.log", "earlier\n");
    std::filesystem::permissions(data / "logs" / "Kelvarin.log", std::filesystem::perms(0644));

    RunningProgram program(root);
    ASSERT_FALSE(program.address.empty()) << program.process.errors();
    auto mode_of = [](const std::filesystem::path& path) {
        // The mask keeps the nine permission bits and drops set-id and sticky bits.
        return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 0777u;
    };
    EXPECT_EQ(mode_of(data), 0700u);
    // 077 selects the bits of group and others. The file's earlier mode 0644 would leave 044 here,
    // while 0600 leaves 0.
    EXPECT_EQ(mode_of(data / "logs" / "Kelvarin.log") & 077u, 0u);
    // The iterator doesn't descend into subfolders, which is why the log file is checked
    // separately above.
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(mode_of(entry.path()) & 077u, 0u) << entry.path();
        }
    }
}

}  // namespace
