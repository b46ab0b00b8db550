#include "shell/bridge/bridge_server.hpp"

#include "commands/registry/registry.hpp"
#include "shell/plugins/plugin_commands.hpp"
#include "support/descriptor_limit.hpp"
#include "support/shell_fixture.hpp"
#include "support/stoppable_mount.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace kelvarin;
using kelvarin::commands::CommandSpec;
using kelvarin::commands::ExecutionMode;

namespace {

const std::vector<CommandSpec> kTable = {
    {"count_call", {}, {}, ExecutionMode::Async},
    {"count_on_main", {}, {}, ExecutionMode::Sync},
    // A look at a path with no deadline: on a share that stopped answering it waits until the
    // share answers again.
    {"path_exists", {{"path", "text"}}, {}, ExecutionMode::AsyncBlocking},
    {"long_answer", {}, {}, ExecutionMode::Async},
    {"long_answer_in_pieces", {}, {}, ExecutionMode::AsyncBlocking},
};

// An answer as large and as repetitive as a preview of many files.
const std::string kLongAnswer(4 << 20, 'a');

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() : registry_(shell_.app(), kTable), plugins_(shell_.app()), bridge_(shell_.app(), registry_, plugins_)
    {
        registry_.implement("count_call", [this]() -> Result<int> { return ++calls_; });
        registry_.implement("count_on_main", [this]() -> Result<int> { return ++calls_; });
        registry_.implement("long_answer", []() -> Result<std::string> { return kLongAnswer; });
        registry_.implement("long_answer_in_pieces", []() {
            const std::string text = "\"" + kLongAnswer + "\"";
            return commands::CommandAnswer::success_in_pieces({text.size(), [text](const core::TextPieces& out) {
                                                                   for (std::size_t at = 0; at < text.size(); at += 100000)
                                                                       if (!out(std::string_view(text).substr(at, 100000)))
                                                                           return false;
                                                                   return true;
                                                               }});
        });
        registry_.implement("path_exists", [this](std::string path) -> Result<bool> {
            ++looks_begun_;
            struct stat status;
            return ::stat(path.c_str(), &status) == 0;
        });
        EXPECT_OK(bridge_.start(std::nullopt));
        origin_ = fmt::format("http://127.0.0.1:{}", bridge_.port());
    }

    httplib::Client client() { return httplib::Client("127.0.0.1", bridge_.port()); }

    struct Page {
        std::string cookie;   // "kelvarin_session_<port>=…"
        std::string token;    // from the fragment of the address the launch redirects to
    };

    Page launch()
    {
        auto address = bridge_.new_launch_address();
        auto res = client().Get(address.substr(address.find("/launch")));
        EXPECT_TRUE(res);
        EXPECT_EQ(res->status, 303);
        auto cookie = res->get_header_value("Set-Cookie");
        auto location = res->get_header_value("Location");
        return {cookie.substr(0, cookie.find(';')), location.substr(location.find('=') + 1)};
    }

    // What the page's browser sends for a call of `command` with `body`, byte for byte, to be sent
    // on a connection of the test's own; `Then::Close` asks the bridge to close it once answered.
    enum class Then { KeepOpen, Close };
    std::string raw_call(const Page& page, std::string_view command, std::string_view body, Then then)
    {
        return fmt::format("POST /ipc/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\nOrigin: {}\r\n"
                           "X-Kelvarin-Token: {}\r\nContent-Length: {}\r\n{}\r\n{}",
                           command, bridge_.port(), page.cookie, origin_, page.token, body.size(),
                           then == Then::Close ? "Connection: close\r\n" : "", body);
    }

    kelvarin::testing::RunningShell shell_;
    commands::CommandRegistry registry_;
    shell::PluginCommands plugins_;
    shell::BridgeServer bridge_;
    std::string origin_;
    std::atomic<int> calls_{0};
    std::atomic<int> looks_begun_{0};
};

TEST_F(BridgeTest, RefusesEveryRequestNotFromTheLaunchedPageAndRunsNothing)
{
    auto [cookie, page_token] = launch();
    auto other_launch = launch();
    auto host = fmt::format("127.0.0.1:{}", bridge_.port());

    struct Case {
        std::string_view what;
        httplib::Headers headers;
    };
    const Case refused[] = {
        {"no cookie", {{"Origin", origin_}, {"X-Kelvarin-Token", page_token}}},
        {"wrong cookie", {{"Cookie", fmt::format("kelvarin_session_{}=00", bridge_.port())}, {"Origin", origin_},
                          {"X-Kelvarin-Token", page_token}}},
        {"cookie without the port in its name", {{"Cookie", "kelvarin_session" + cookie.substr(cookie.find('='))},
                                                 {"Origin", origin_}, {"X-Kelvarin-Token", page_token}}},
        {"foreign host", {{"Host", fmt::format("localhost:{}", bridge_.port())}, {"Cookie", cookie}, {"Origin", origin_},
                          {"X-Kelvarin-Token", page_token}}},
        {"foreign origin", {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}, {"X-Kelvarin-Token", page_token}}},
        {"no origin", {{"Cookie", cookie}, {"X-Kelvarin-Token", page_token}}},
        {"cross-site fetch", {{"Cookie", cookie}, {"Origin", origin_}, {"Sec-Fetch-Site", "same-site"},
                              {"X-Kelvarin-Token", page_token}}},
        {"no token", {{"Cookie", cookie}, {"Origin", origin_}}},
        {"wrong token", {{"Cookie", cookie}, {"Origin", origin_}, {"X-Kelvarin-Token", "0"}}},
    };
    for (const auto& c : refused) {
        auto res = client().Post("/ipc/count_call", c.headers, "{}", "application/json");
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 403) << c.what;
    }
    EXPECT_EQ(calls_, 0) << "a refused call reached the command";

    auto accepted = client().Post("/ipc/count_call",
                                  {{"Cookie", cookie}, {"Origin", origin_}, {"X-Kelvarin-Token", page_token},
                                   {"Sec-Fetch-Site", "same-origin"}},
                                  "{}", "application/json");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    EXPECT_EQ(accepted->body, "1");
    // Each launch mints its own token; an earlier page's stays valid beside it.
    EXPECT_NE(other_launch.token, page_token);
    auto second = client().Post("/ipc/count_call", {{"Cookie", cookie}, {"Origin", origin_}, {"X-Kelvarin-Token", other_launch.token}},
                                "{}", "application/json");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "2");
}

TEST_F(BridgeTest, LaunchSecretsAreSingleUseAndThePageNeedsTheCookie)
{
    auto address = bridge_.new_launch_address();
    auto path = address.substr(address.find("/launch"));
    auto first = client().Get(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 303);
    auto location = first->get_header_value("Location");
    EXPECT_TRUE(location.starts_with("/index.html#kelvarin-token=")) << location;
    EXPECT_EQ(location.size(), std::string_view("/index.html#kelvarin-token=").size() + 64);
    auto cookie_header = first->get_header_value("Set-Cookie");
    EXPECT_NE(cookie_header.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie_header.find("SameSite=Strict"), std::string::npos);

    EXPECT_EQ(client().Get(path)->status, 403) << "a launch secret worked twice";
    EXPECT_EQ(client().Get("/launch?secret=")->status, 403);
    EXPECT_EQ(client().Get("/index.html")->status, 403);
    EXPECT_EQ(client().Get("/events")->status, 403);
    EXPECT_EQ(client().Get("/bridge/token")->status, 403);

    auto cookie = cookie_header.substr(0, cookie_header.find(';'));
    auto page = client().Get("/index.html", {{"Cookie", cookie}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
    EXPECT_TRUE(page->has_header("Content-Security-Policy"));
    EXPECT_EQ(client().Get("/bridge.js", {{"Cookie", cookie}})->status, 200);
    auto removed = client().Delete("/index.html", {{"Cookie", cookie}});
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 405);
}

// A spent address is still refused, but says why and how to get a fresh one, in the browser's
// language (the program's own when the browser asks for none of the four).
TEST_F(BridgeTest, ASpentLaunchAddressSaysItWasUsedInTheBrowsersLanguage)
{
    auto address = bridge_.new_launch_address();
    auto path = address.substr(address.find("/launch"));
    ASSERT_EQ(client().Get(path)->status, 303);

    struct Case {
        std::string_view accept_language;
        std::string_view lang;
        std::string_view says;
    };
    const Case cases[] = {
        {"", "zh-CN", "这个启动地址已经用过"},
        {"en-US,en;q=0.9", "en", "Start Kelvarin again: it prints a fresh address"},
        {"ja", "ja", "凯林をもう一度起動すると、端末に新しいアドレスが表示される"},
        {"zh-TW,zh;q=0.9", "zh-TW", "再次啟動凯林"},
        {"zh-Hant-HK", "zh-TW", "這個啟動位址已經用過"},
        {"zh-SG", "zh-CN", "再次启动凯林"},
        {"de-DE, fr;q=0.8", "zh-CN", "再次启动凯林"},           // none of the four
        {"de, ja;q=0.5, en;q=0.7", "en", "was already used"},     // by weight, not order
        {"fr, ja, en", "ja", "使用済み"},                         // equal weights keep the order
        {"en;q=0, ja;q=0.1", "ja", "使用済み"},                   // a weight of 0 refuses
        {"en;q=zero, ja;q=0.1", "ja", "使用済み"},                // a weight that does not read counts for nothing
    };
    for (const auto& c : cases) {
        httplib::Headers headers;
        if (!c.accept_language.empty())
            headers.emplace("Accept-Language", std::string(c.accept_language));
        auto spent = client().Get(path, headers);
        ASSERT_TRUE(spent) << c.accept_language;
        EXPECT_EQ(spent->status, 403) << c.accept_language;
        EXPECT_EQ(spent->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(spent->body.find(fmt::format("<html lang=\"{}\">", c.lang)), std::string::npos)
            << c.accept_language << "\n" << spent->body;
        EXPECT_NE(spent->body.find(c.says), std::string::npos) << c.accept_language << "\n" << spent->body;
        EXPECT_EQ(spent->body.find("<script"), std::string::npos);
        // Refused as before: no session, no way to the page.
        EXPECT_FALSE(spent->has_header("Set-Cookie")) << c.accept_language;
        EXPECT_FALSE(spent->has_header("Location")) << c.accept_language;
    }
    // A secret that was never issued reads the same.
    auto unknown = client().Get("/launch?secret=" + std::string(64, '0'), {{"Accept-Language", "en"}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 403);
    EXPECT_NE(unknown->body.find("was already used"), std::string::npos);
    EXPECT_EQ(calls_, 0);
}

TEST_F(BridgeTest, AnswersCommandsPluginsAndRejectionsAsJson)
{
    auto page = launch();
    httplib::Headers headers = {{"Cookie", page.cookie}, {"Origin", origin_}, {"X-Kelvarin-Token", page.token}};
    struct Case {
        std::string_view path;
        std::string_view body;
        int status;
        std::string_view answer;
    };
    const Case cases[] = {
        {"/ipc/count_call", "", 200, "1"},
        {"/ipc/plugin:app%7Cversion", "{}", 200, R"("0.2.2")"},
        {"/ipc/plugin:app%7Cidentifier", "{}", 200, R"("com.kelvarin.desktop")"},
        {"/ipc/unknown_command", "{}", 400, R"("Command unknown_command not found")"},
        {"/ipc/plugin:window%7Cclose", "{}", 400,
         R"("window.close not allowed. Permissions associated with this command: window:allow-close")"},
        {"/ipc/plugin:updater%7Ccheck", "{}", 400,
         R"("updater.check not allowed. Permissions associated with this command: updater:allow-check")"},
        {"/ipc/plugin:store%7Cget", R"({"path":"../settings.json","key":"a"})", 400,
         R"("store path must be a plain file name such as settings.json: ../settings.json")"},
        {"/ipc/plugin:opener%7Copen_url", R"({"url":"https://kelvarin.app/guides/other/"})", 400,
         R"("Not allowed to open url https://kelvarin.app/guides/other/")"},
        {"/ipc/plugin:opener%7Creveal_item_in_dir", R"({"path":"/tmp/a\u0000/b"})", 400,
         R"("cannot reveal a path that contains a NUL character")"},
        // A key twice is the reading of the argument it lies in failing, like any other.
        {"/ipc/count_call", R"({"req":1,"req":2})", 400,
         R"("invalid args `req` for command `count_call`: duplicate field `req`")"},
        {"/ipc/count_call", R"({"req":{"a":{"b":1,"b":2}},"other":1})", 400,
         R"("invalid args `req` for command `count_call`: duplicate field `b`")"},
        {"/ipc/plugin:store%7Cget", R"({"path":"settings.json","key":"a","key":"b"})", 400,
         R"("invalid args `key` for command `plugin:store|get`: duplicate field `key`")"},
        {"/ipc/count_call", R"({"req":)", 400,
         R"("the IPC call's body is not JSON: [json.exception.parse_error.101] parse error at line 1, column 8: )"
         R"(syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal")"},
    };
    for (const auto& c : cases) {
        auto res = client().Post(std::string(c.path), headers, std::string(c.body), "application/json");
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path;
        EXPECT_EQ(res->body, c.answer) << c.path;
    }
}

// Over a loopback connection compressing an answer saves nothing and costs its whole text again,
// and the seconds of CPU per megabyte that brotli's slowest setting takes: whatever the page
// accepts, every answer goes as it is.
TEST_F(BridgeTest, AnswersGoUncompressedWhateverEncodingsThePageAccepts)
{
    auto page = launch();
    auto plain = client();
    plain.set_decompress(false);
    const httplib::Headers call = {{"Cookie", page.cookie}, {"Origin", origin_}, {"X-Kelvarin-Token", page.token}};
    const httplib::Headers load = {{"Cookie", page.cookie}};
    auto with = [](httplib::Headers headers, std::vector<std::string> encodings) {
        for (auto& encoding : encodings)
            headers.emplace("Accept-Encoding", std::move(encoding));
        return headers;
    };
    const auto page_text = plain.Get("/index.html", with(load, {"identity"}));
    ASSERT_TRUE(page_text);
    ASSERT_EQ(page_text->status, 200);
    const std::vector<std::vector<std::string>> accepted = {
        {"gzip, deflate, br, zstd"}, {"br"}, {"gzip"}, {"gzip", "br"}, {"identity"}};
    for (const auto& encodings : accepted) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(encodings, " / ")));
        auto answer = plain.Post("/ipc/long_answer", with(call, encodings), "", "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_FALSE(answer->has_header("Content-Encoding")) << answer->get_header_value("Content-Encoding");
        EXPECT_TRUE(answer->body == "\"" + kLongAnswer + "\"") << answer->body.size() << " bytes";
        auto loaded = plain.Get("/index.html", with(load, encodings));
        ASSERT_TRUE(loaded);
        EXPECT_FALSE(loaded->has_header("Content-Encoding")) << loaded->get_header_value("Content-Encoding");
        EXPECT_EQ(loaded->body, page_text->body);
    }
}

// An answer written in pieces as the connection takes them arrives whole, and the kept-alive
// connection goes on with the next calls as after any other answer.
TEST_F(BridgeTest, AnAnswerWrittenInPiecesArrivesWholeOnAKeptAliveConnection)
{
    auto page = launch();
    const httplib::Headers headers = {{"Cookie", page.cookie}, {"Origin", origin_}, {"X-Kelvarin-Token", page.token}};
    auto kept = client();
    kept.set_keep_alive(true);
    for (int round = 1; round <= 3; ++round) {
        auto answer = kept.Post("/ipc/long_answer_in_pieces", headers, "", "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
        EXPECT_TRUE(answer->body == "\"" + kLongAnswer + "\"") << answer->body.size() << " bytes";
        auto next = kept.Post("/ipc/count_call", headers, "", "application/json");
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, std::to_string(round));
    }
}

// The bridge's connections to the page, found among this process's descriptors: connected TCP
// sockets whose own port is the bridge's.
std::vector<int> bridge_side_connections(int port)
{
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        sockaddr_in own{}, peer{};
        socklen_t length = sizeof own;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0 || own.sin_family != AF_INET)
            continue;
        length = sizeof peer;
        if (ntohs(own.sin_port) == port && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            found.push_back(fd);
    }
    return found;
}

// Every answer is small and the page waits for it before its next call on the same connection: a
// socket that holds small writes back until the previous one is acknowledged would add the
// peer's delayed acknowledgement (tens of milliseconds) to every kept-alive call.
TEST_F(BridgeTest, KeptAliveConnectionsSendEveryAnswerAtOnce)
{
    auto page = launch();
    httplib::Headers headers = {{"Cookie", page.cookie}, {"Origin", origin_}, {"X-Kelvarin-Token", page.token}};
    auto kept = client();
    kept.set_keep_alive(true);
    for (int i = 1; i <= 20; ++i) {
        auto res = kept.Post("/ipc/count_call", headers, "", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, std::to_string(i));
    }
    auto connections = bridge_side_connections(bridge_.port());
    ASSERT_FALSE(connections.empty()) << "the kept-alive connection is still open";
    for (int fd : connections) {
        int no_delay = 0;
        socklen_t length = sizeof no_delay;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length), 0);
        EXPECT_NE(no_delay, 0);
    }
}

// Reads the event stream until `enough` says so; answers what arrived.
std::string read_events(httplib::Client& client, const std::string& path, const httplib::Headers& headers,
                        const std::function<bool(const std::string&)>& enough)
{
    std::string received;
    client.Get(path, headers, [&](const char* data, std::size_t length) {
        received.append(data, length);
        return !enough(received);
    });
    return received;
}

TEST_F(BridgeTest, EventStreamReplaysWhatAReconnectingPageMissed)
{
    auto page = launch();
    for (int i = 1; i <= 3; ++i)
        shell_.app().emit("task://state", {{"n", i}});
    auto c = client();
    auto replayed = read_events(c, "/events?token=" + page.token, {{"Cookie", page.cookie}, {"Last-Event-ID", "1"}},
                                [](const std::string& text) { return text.find("id: 3") != std::string::npos; });
    EXPECT_NE(replayed.find("event: hello"), std::string::npos);
    EXPECT_EQ(replayed.find("id: 1\n"), std::string::npos) << "the page had already seen message 1";
    EXPECT_NE(replayed.find("id: 2\ndata: {\"event\":\"task://state\",\"payload\":{\"n\":2}}"), std::string::npos);
    EXPECT_NE(replayed.find("id: 3\n"), std::string::npos);
}


// A raw client connection to the bridge, closed with the value.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~RawConnection() { ::close(fd_); }
    int fd() const { return fd_; }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send(std::string_view bytes)
    {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // The head of the answer (through its blank line), or what came before the connection ended;
    // an event stream's answer stays open, so the head alone is waited for.
    std::string answer_head()
    {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (received.find("\r\n\r\n") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                ADD_FAILURE() << "no answer within 30 s; received so far: " << received;
                break;
            }
            char chunk[4096];
            const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            received.append(chunk, static_cast<std::size_t>(n));
        }
        const auto end = received.find("\r\n\r\n");
        rest_ = end == std::string::npos ? std::string() : received.substr(end + 4);
        return received.substr(0, end);
    }

    // The `length` bytes of a body that follow the head answer_head() read.
    std::string answer_body(std::size_t length)
    {
        while (rest_.size() < length) {
            pollfd ready{fd_, POLLIN, 0};
            char chunk[4096];
            if (::poll(&ready, 1, 30000) <= 0)
                break;
            const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            rest_.append(chunk, static_cast<std::size_t>(n));
        }
        return std::exchange(rest_, std::string());
    }

private:
    int fd_;
    std::string rest_;
};

// "stream" for an event stream, else the status ("200", "403" …); "none" when the connection
// ended without an answer.
std::string outcome_of(const std::string& head)
{
    if (!head.starts_with("HTTP/1.1 "))
        return "none";
    const auto status = head.substr(9, 3);
    if (status != "200")
        return status;
    return head.find("Content-Type: text/event-stream") != std::string::npos ? "stream" : status;
}

TEST_F(BridgeTest, OnlyTheEventRouteItselfWithTheTokenOpensAStream)
{
    auto page = launch();
    const auto host = fmt::format("Host: 127.0.0.1:{}\r\n", bridge_.port());
    const auto token = "token=" + page.token;
    struct Case {
        std::string target;
        std::string_view cookie_alone;
        std::string_view with_token;   // the token appended to the query
    };
    // A fragment is never part of a request: a target holding one was crafted, and httplib
    // would route it without the fragment while a parse keeping it would take it for a page.
    const Case cases[] = {
        {"/events", "403", "stream"},
        {"/%65vents", "403", "stream"},        // decoded alike by admission and router
        {"/events#x", "400", "400"},
        {"/events#", "400", "400"},
        {"/events?lastEventId=1#", "400", "400"},
        {"/events?a=1?b=2", "400", "400"},    // the router refuses a second '?'
        {"/events/", "200", "200"},
        {"/events%23x", "200", "200"},      // a name with '#' in it, a page like any other
        {"/index.html#x", "400", "400"},
    };
    for (const auto& c : cases) {
        for (bool with_token : {false, true}) {
            auto target = c.target;
            if (with_token) {
                const auto fragment = target.find('#');
                const auto at = fragment == std::string::npos ? target.size() : fragment;
                target.insert(at, (target.find('?') < at ? "&" : "?") + token);
            }
            RawConnection connection(bridge_.port());
            connection.send(fmt::format("GET {} HTTP/1.1\r\n{}Cookie: {}\r\n\r\n", target, host, page.cookie));
            EXPECT_EQ(outcome_of(connection.answer_head()), with_token ? c.with_token : c.cookie_alone) << target;
        }
    }
}

TEST_F(BridgeTest, AHeadWithBareLineFeedsIsRefusedAtOnce)
{
    auto page = launch();
    const auto host = fmt::format("127.0.0.1:{}", bridge_.port());
    const std::string heads[] = {
        fmt::format("GET /index.html HTTP/1.1\nHost: {}\nCookie: {}\n\n", host, page.cookie),
        fmt::format("GET /index.html HTTP/1.1\r\nHost: {}\nCookie: {}\r\n\r\n", host, page.cookie),
        "GET /index.html HTTP/1.1\n",   // no more is sent: the first line already cannot be a head's
    };
    for (const auto& head : heads) {
        RawConnection connection(bridge_.port());
        connection.send(head);
        // Without the refusal the connection would sit until the head deadline and close unanswered.
        EXPECT_EQ(outcome_of(connection.answer_head()), "400") << head;
    }
}

// Whether the bridge has closed the connection, without waiting: what it sent before is read away.
bool closed_by_bridge(int fd)
{
    char chunk[4096];
    for (;;) {
        const auto n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0)
            return true;
        if (n < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

// Connections of the same user that send nothing, or whose admitted head's body never comes,
// wait without delaying the page: each call it makes on a new connection is answered before any
// of them could have reached its head deadline, the bound the page is promised, and a call it
// had begun before them is answered. The newest of them, opened ahead as the page's own are, is
// answered when it sends. Past the places kept for connections that have sent nothing, the oldest
// of those end unanswered, so accepting never waits and the bridge's descriptors stay bounded;
// past the places for requests on their way, the oldest admitted head is answered 503.
TEST_F(BridgeTest, IdleConnectionsOfTheSameUserDelayNoCallOfThePage)
{
    auto page = launch();
    const auto whole = raw_call(page, "count_call", "{}", Then::Close);
    // Its head alone: the body it announces never comes.
    const auto without_body = whole.substr(0, whole.size() - 2);
    const auto max_silent = kelvarin::shell::max_silent_connections();
    struct Case {
        std::string what;
        std::size_t silent;
        std::size_t bodies_missing;
        std::size_t fresh_calls;
    };
    const Case cases[] = {
        {"500 that send nothing", 500, 0, 5},
        {"200 that send nothing", 200, 0, 3},
        {"70 admitted heads whose body never comes", 0, 70, 3},
        {"300 that send nothing", 300, 0, 1},
        {"more that send nothing than the bridge keeps", max_silent + 8, 0, 1},
    };
    int answered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection begun(bridge_.port());
        if (c.silent > 0)
            begun.send(whole.substr(0, 40));
        const auto began = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<RawConnection>> flood;
        for (std::size_t i = 0; i < c.silent + c.bodies_missing; ++i) {
            flood.push_back(std::make_unique<RawConnection>(bridge_.port()));
            if (c.bodies_missing > 0)
                flood.back()->send(without_body);
        }
        for (std::size_t i = 0; i < c.fresh_calls; ++i) {
            RawConnection fresh(bridge_.port());
            fresh.send(whole);
            EXPECT_EQ(outcome_of(fresh.answer_head()), "200") << "call " << i;
            ++answered;
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
            EXPECT_LT(waited.count(), std::chrono::milliseconds(kelvarin::shell::kHeadDeadline).count())
                << "call " << i << " waited until connections opened before it could have been closed";
        }
        EXPECT_LE(bridge_side_connections(bridge_.port()).size(),
                  max_silent + kelvarin::shell::kMaxRequestsArriving + c.fresh_calls);

        if (c.silent > 0) {
            begun.send(whole.substr(40));
            EXPECT_EQ(outcome_of(begun.answer_head()), "200") << "the call begun before them was dropped";
            ++answered;
            EXPECT_EQ(closed_by_bridge(flood.front()->fd()), c.silent > max_silent);
            flood.back()->send(whole);
        } else {
            EXPECT_EQ(outcome_of(flood.front()->answer_head()), "503");
            flood.back()->send("{}");
        }
        EXPECT_EQ(outcome_of(flood.back()->answer_head()), "200") << "the newest was closed before its request";
        ++answered;
    }
    EXPECT_EQ(calls_, answered);
}

// When the process has no descriptor left for a new connection, the oldest connection that sent
// nothing gives its own: the page's call is accepted at once, not left in the kernel's queue until
// a head deadline frees one.
TEST_F(BridgeTest, APageCallIsAcceptedWhenTheProcessHasNoDescriptorToSpare)
{
    auto page = launch();
    const auto request = raw_call(page, "count_call", "", Then::Close);
    constexpr std::size_t kSilent = 20;
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (std::size_t i = 0; i < kSilent; ++i)
        silent.push_back(std::make_unique<RawConnection>(bridge_.port()));
    ASSERT_TRUE(kelvarin::testing::eventually([&] { return bridge_side_connections(bridge_.port()).size() == kSilent; }))
        << "the bridge holds the silent connections and no other";
    {
        // Every descriptor number the process may take is taken but one, which the page's call
        // takes on this side: the bridge has none for it.
        kelvarin::testing::DescriptorLimit limit(1);
        std::vector<platform::UniqueFd> taken;
        for (;;) {
            platform::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (!fd.valid())
                break;
            taken.push_back(std::move(fd));
        }
        ASSERT_EQ(errno, EMFILE);
        ASSERT_FALSE(taken.empty());
        taken.pop_back();
        RawConnection call(bridge_.port());
        call.send(request);
        EXPECT_EQ(outcome_of(call.answer_head()), "200");
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    EXPECT_LT(waited.count(), std::chrono::milliseconds(kelvarin::shell::kHeadDeadline).count())
        << "the call waited until a silent connection reached its deadline";
    EXPECT_TRUE(closed_by_bridge(silent.front()->fd())) << "the oldest silent connection gave its descriptor";
    EXPECT_FALSE(closed_by_bridge(silent.back()->fd()));
}

// A flood whose connections each drip a head makes room from those before a call of the page
// whose head was admitted and whose body is on its way.
TEST_F(BridgeTest, AConnectionFloodOfDrippedHeadsKeepsTheAdmittedCallOfThePage)
{
    auto page = launch();
    const std::string body = R"({"a":1})";
    const auto request = raw_call(page, "count_call", body, Then::Close);
    // The head is complete and admitted; the body has begun.
    const auto sent_first = request.size() - body.size() + 3;
    RawConnection call(bridge_.port());
    call.send(request.substr(0, sent_first));

    constexpr std::size_t kFlood = kelvarin::shell::kMaxRequestsArriving + 8;
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (std::size_t i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_unique<RawConnection>(bridge_.port()));
        flood.back()->send("GET /index.html HTTP/1.1\r\n");
    }
    // The first to go had sent a line of its head when the bridge had to make room.
    EXPECT_EQ(outcome_of(flood.front()->answer_head()), "503");

    call.send(request.substr(sent_first));
    EXPECT_EQ(outcome_of(call.answer_head()), "200") << "the page's call was dropped";
    EXPECT_EQ(calls_, 1);
}

// The page's browser sends every cookie that local web tools set for 127.0.0.1, to every port: a
// Cookie line far longer than any other line reaches the page's calls, up to a browser's own
// limits; past the bounds of a head the answer is the documented refusal, from the bridge itself.
TEST_F(BridgeTest, ALongCookieLineOfThePagesBrowserWorks)
{
    auto page = launch();
    // Other tools' cookies of a browser's largest size, each "name=value" 4096 bytes.
    const auto others = [](std::size_t count) {
        std::string cookies;
        for (std::size_t i = 0; i < count; ++i)
            cookies += fmt::format("tool{:03}={}; ", i, std::string(4096 - 8, 'v'));
        return cookies;
    };
    const auto call = [&](const std::string& cookie, const std::string& other_headers = {},
                          const std::string& path = "/ipc/count_call") {
        return fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\nOrigin: {}\r\n"
                           "X-Kelvarin-Token: {}\r\n{}Content-Length: 0\r\nConnection: close\r\n\r\n",
                           path, bridge_.port(), cookie, origin_, page.token, other_headers);
    };
    struct Case {
        std::string_view what;
        std::string request;
        std::string_view outcome;
    };
    const Case cases[] = {
        {"a few cookies of other tools", call(others(3) + page.cookie), "200"},
        {"every cookie a browser keeps for the host", call(others(179) + page.cookie), "200"},
        {"only other tools' cookies", call(others(179)), "403"},
        {"more than a browser keeps", call(others(181) + page.cookie), "431"},
        {"another header line over 8 KiB", call(page.cookie, "X-Pad: " + std::string(9 * 1024, 'a') + "\r\n"), "431"},
        {"other header lines over 16 KiB", call(page.cookie, [] {
             std::string lines;
             for (int i = 0; i < 3; ++i)
                 lines += fmt::format("X-Pad{}: {}\r\n", i, std::string(6 * 1024, 'a'));
             return lines;
         }()), "431"},
        {"a request target over 8 KiB", call(page.cookie, {}, "/ipc/count_call?" + std::string(9 * 1024, 'q')), "414"},
    };
    int answered = 0;
    for (const auto& c : cases) {
        RawConnection connection(bridge_.port());
        connection.send(c.request);
        EXPECT_EQ(outcome_of(connection.answer_head()), c.outcome) << c.what;
        answered += c.outcome == "200" ? 1 : 0;
    }
    EXPECT_EQ(calls_, answered);
}

// Under a flood of dripped heads the page keeps its connections: the one kept open between its
// calls, and the one it has just opened and not sent on yet.
TEST_F(BridgeTest, AConnectionFloodOfDrippedHeadsKeepsThePagesConnections)
{
    auto page = launch();
    const auto request = raw_call(page, "count_call", "", Then::KeepOpen);
    RawConnection kept(bridge_.port());
    kept.send(request);
    ASSERT_EQ(outcome_of(kept.answer_head()), "200");
    ASSERT_EQ(kept.answer_body(1), "1");
    RawConnection fresh(bridge_.port());

    constexpr std::size_t kFlood = kelvarin::shell::kMaxRequestsArriving + 8;
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (std::size_t i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_unique<RawConnection>(bridge_.port()));
        flood.back()->send("GET /index.html HTTP/1.1\r\nX-Slow: ");
    }
    EXPECT_EQ(outcome_of(flood.front()->answer_head()), "503");

    kept.send(request);
    EXPECT_EQ(outcome_of(kept.answer_head()), "200") << "the kept connection was closed";
    EXPECT_EQ(kept.answer_body(1), "2");
    fresh.send(request);
    EXPECT_EQ(outcome_of(fresh.answer_head()), "200") << "the new connection was closed";
    EXPECT_EQ(fresh.answer_body(1), "3");
}

// More calls than the bridge has threads for calls wait on a share that stopped answering: the
// threads that read them go back to the pool at once, so the page's other calls answer, and each
// waiting call is answered, on the connection it came on, once the share answers again.
TEST_F(BridgeTest, CallsWaitingOnAStoppedShareLeaveThePagesOtherCallsAnswering)
{
    kelvarin::testing::StoppableMount share(shell_.dir() / "share");
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    auto page = launch();
    share.stop();
    constexpr int kWaiting = 40;   // more than the bridge's 32 threads for calls
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < kWaiting; ++i) {
        waiting.push_back(std::make_unique<RawConnection>(bridge_.port()));
        const auto path = (share.path() / fmt::format("clip{}", i)).string();
        waiting.back()->send(raw_call(page, "path_exists", core::Json{{"path", path}}.dump(), Then::KeepOpen));
    }
    // One look waits for the daemon's answer, the others for that look's lock on the folder.
    ASSERT_TRUE(kelvarin::testing::eventually([&] { return looks_begun_ == kWaiting; }, std::chrono::seconds(60)))
        << looks_begun_ << " of the calls reached the stopped share";
    ASSERT_TRUE(kelvarin::testing::wait_for_calls_stuck_on_fuse(::getpid(), std::chrono::seconds(60)));

    // Generous for a loaded machine: a call with no thread to read it would never be answered.
    for (auto command : {"count_call", "count_on_main"}) {
        auto client = this->client();
        client.set_read_timeout(20);
        httplib::Headers headers = {{"Cookie", page.cookie}, {"Origin", origin_}, {"X-Kelvarin-Token", page.token}};
        auto res = client.Post(fmt::format("/ipc/{}", command), headers, "{}", "application/json");
        ASSERT_TRUE(res) << command << " got no answer while calls wait on the stopped share";
        EXPECT_EQ(res->status, 200) << command;
    }

    share.resume();
    for (auto& connection : waiting) {
        EXPECT_EQ(outcome_of(connection->answer_head()), "200");
        EXPECT_EQ(connection->answer_body(5), "false");
    }
    // A connection whose call was answered late serves the page's next call.
    waiting.front()->send(raw_call(page, "count_call", "{}", Then::KeepOpen));
    EXPECT_EQ(outcome_of(waiting.front()->answer_head()), "200");
    EXPECT_EQ(waiting.front()->answer_body(1), "3");
}

}  // namespace
