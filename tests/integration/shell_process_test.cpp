#include "core/encoding/json.hpp"
#include "start_refusal_texts.hpp"
#include "store/catalogue/sqlite.hpp"
#include "support/bridge_client.hpp"
#include "support/file_holder.hpp"
#include "support/program_process.hpp"
#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <csignal>
#include <future>
#include <thread>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvarin::testing;

namespace {


TEST(ShellProcess, HeadlessStartServesThePageAndAnswersCommandsUntilAnExitSignal)
{
    TempDir root;
    ProgramProcess program(root.path());
    auto output = program.wait_for_output(std::string(kRunningBanner));
    ASSERT_FALSE(output.empty()) << program.errors();
    auto address = launch_address_in(output);
    ASSERT_FALSE(address.empty()) << output;
    // Without a display nothing of the window is loaded: neither its module nor GTK or WebKitGTK.
    EXPECT_EQ(window_code_mapped(program.pid()), std::vector<std::string>{});
    // Nor the EXIF reader, until a photo's maker is read.
    constexpr std::string_view kExifCode[] = {"memfd:kelvarin-exif-make", "/libexiv2.so"};
    EXPECT_EQ(code_mapped(program.pid(), kExifCode), std::vector<std::string>{});

    struct stat info {};
    ASSERT_EQ(stat((program.data_directory() / "launch-address").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the launch address file carries a secret";
    EXPECT_EQ(read_file(program.data_directory() / "launch-address"), address + "\n");

    auto launched = open_launch_address(address);
    auto& client = *launched.client;
    EXPECT_EQ(client.Get("/index.html")->status, 403);
    auto page = client.Get("/", {{"Cookie", launched.cookie}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("/bridge.js"), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self' 'sha256-"), std::string::npos);

    httplib::Headers headers = {{"Cookie", launched.cookie}, {"Origin", launched.origin}, {"X-Kelvarin-Token", launched.token}};
    auto version = client.Post("/ipc/plugin:app%7Cversion", headers, "{}", "application/json");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->body, R"("0.2.2")");
    auto unknown = client.Post("/ipc/List_projects", headers, "{}", "application/json");
    EXPECT_EQ(unknown->body, R"("Command List_projects not found")");
    // Loaded by the page, a store saves itself after every change.
    client.Post("/ipc/plugin:store%7Cload", headers, R"({"path":"settings.json"})", "application/json");
    auto saved = client.Post("/ipc/plugin:store%7Cset", headers, R"({"path":"settings.json","key":"appLang","value":"en"})",
                             "application/json");
    EXPECT_EQ(saved->status, 200) << saved->body;
    EXPECT_NE(read_file(program.data_directory() / "settings.json").find(R"("appLang": "en")"), std::string::npos);

    EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
}

TEST(ShellProcess, ASecondLaunchHandsOverAndKeepsThePort)
{
    TempDir root;
    ProgramProcess first(root.path());
    auto first_address = first.wait_for_launch_address();
    ASSERT_FALSE(first_address.empty()) << first.errors();

    ProgramProcess second(root.path());
    EXPECT_EQ(second.wait(), 0) << second.errors();
    auto handed = launch_address_in(second.output());
    ASSERT_FALSE(handed.empty()) << second.output();
    EXPECT_NE(handed, first_address) << "each handover must mint a new single-use secret";
    EXPECT_EQ(handed.substr(0, handed.find("/launch")), first_address.substr(0, first_address.find("/launch")));
    EXPECT_TRUE(open_launch_address(handed).client) << "the handed-over address opens the running program";

    EXPECT_EQ(first.stop(SIGINT), 0);
    ProgramProcess restarted(root.path());
    auto again = restarted.wait_for_launch_address();
    EXPECT_EQ(again.substr(0, again.find("/launch")), first_address.substr(0, first_address.find("/launch")))
        << "the page's origin (and with it its stored preferences) must survive a restart";
}

// A later launch whose running program neither answers nor lets go is refused, non-zero, with what
// holds the data and the way on that is true for it, in the language the page stored.
TEST(ShellProcess, ALaunchTheRunningProgramDoesNotAnswerIsRefusedWithItsWayOn)
{
    SKIP_WITHOUT_TEST_SEAMS();   // the launch's patience is shortened
    const std::vector<std::string> impatient = {"KELVARIN_TEST_LAUNCH_PATIENCE_SECONDS=1"};
    TempDir root;
    std::string pid;
    {
        // Stopped as a terminal's Ctrl-Z stops it: it is told how to let it go on.
        ProgramProcess first(root.path());
        ASSERT_FALSE(first.wait_for_launch_address().empty()) << first.errors();
        write_file(first.data_directory() / "settings.json", R"({"appLang": "ja"})");
        pid = std::to_string(first.pid());
        ASSERT_TRUE(first.send_signal(SIGSTOP));
        ProgramProcess second(root.path(), {"--headless"}, impatient);
        EXPECT_EQ(second.wait(), kelvarin::kStartRefusedStatus) << second.errors() << "\nthe first: " << first.errors();
        first.send_signal(SIGCONT);
        EXPECT_NE(second.errors().find("凯林を起動できません: 凯林（プロセス " + pid + "）"), std::string::npos)
            << second.errors();
        EXPECT_NE(second.errors().find("一時停止しているため応答できません"), std::string::npos) << second.errors();
        EXPECT_NE(second.errors().find("kill -CONT " + pid), std::string::npos) << second.errors();
        EXPECT_EQ(launch_address_in(second.output()), "");

        // Going on, it answers the next launch.
        ProgramProcess third(root.path());
        EXPECT_EQ(third.wait(), 0) << third.errors();
        EXPECT_NE(launch_address_in(third.output()), "") << third.output();
        EXPECT_EQ(first.stop(SIGTERM), 0);
    }

    // A process that holds the lock and answers nothing (a start still under way, or one showing
    // why it does not start): it is named, and ending it is not what the launch advises.
    write_file(root / "data" / "com.kelvarin.desktop" / "settings.json", R"({"appLang": "en"})");
    FileHolder holder({root / "data" / "com.kelvarin.desktop" / "com.kelvarin.desktop.lock"}, FileHolder::Hold::Lock);
    ASSERT_TRUE(holder.holding()) << "the holder could not take the lock";
    ProgramProcess launch(root.path(), {"--headless"}, impatient);
    EXPECT_EQ(launch.wait(), kelvarin::kStartRefusedStatus);
    const auto& errors = launch.errors();
    EXPECT_NE(errors.find("Kelvarin cannot start: Kelvarin (process " + std::to_string(holder.pid()) +
                          ") holds this user's data but has not answered for 1 seconds"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Look at its window or its terminal"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("end it"), std::string::npos) << errors;
}

TEST(ShellProcess, SaysSoWhenTheKeptPortIsTaken)
{
    TempDir root;
    // Another program listens on the port the bridge kept.
    int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    ::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
    int taken = ntohs(address.sin_port);
    std::filesystem::create_directories(root / "data" / "com.kelvarin.desktop");
    write_file(root / "data" / "com.kelvarin.desktop" / "bridge-port", fmt::format("{}\n", taken));

    ProgramProcess program(root.path());
    auto output = program.wait_for_output(std::string(kRunningBanner));
    EXPECT_NE(output.find(fmt::format("the kept port {} is taken", taken)), std::string::npos) << output;
    auto launch = launch_address_in(output);
    EXPECT_EQ(launch.find(fmt::format(":{}/", taken)), std::string::npos) << launch;
    ::close(other);
}

TEST(ShellProcess, AFailingSetupStopsStartUpWithItsMessage)
{
    TempDir root;
    write_file(root / "data", "not a directory");
    ProgramProcess program(root.path());
    EXPECT_NE(program.wait(), 0);
    EXPECT_NE(program.errors().find("Failed to setup app: error encountered during setup hook: "), std::string::npos)
        << program.errors();
}

}  // namespace

namespace {

struct Session {
    Launched launched;
    httplib::Headers headers;

    httplib::Result post(const std::string& path, const std::string& body = "{}")
    {
        return launched.client->Post(path, headers, body, "application/json");
    }
};

Session start_session(const std::string& address)
{
    Session session{open_launch_address(address), {}};
    session.headers = {{"Cookie", session.launched.cookie}, {"Origin", session.launched.origin},
                       {"X-Kelvarin-Token", session.launched.token}};
    return session;
}

TEST(ShellProcess, AnExitSignalWhileWorkRunsIsRefusedUntilTheCloseIsConfirmed)
{
    SKIP_WITHOUT_TEST_SEAMS();   // long work is pretended through "/test/work"
    TempDir root;
    ProgramProcess program(root.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    auto session = start_session(address);
    ASSERT_EQ(session.post("/test/work", R"({"busy":true})")->status, 200);

    // The page's event stream, read on its own connection while the signal arrives.
    auto port = std::stoi(address.substr(address.rfind(':') + 1));
    std::promise<std::string> blocked;
    std::thread reader([&] {
        httplib::Client events("127.0.0.1", port);
        std::string received;
        bool sent = false;
        events.Get(events_path(session.launched), {{"Cookie", session.launched.cookie}}, [&](const char* data, std::size_t length) {
            received.append(data, length);
            if (received.find("event: hello") != std::string::npos && !sent) {
                sent = true;
                program.send_signal(SIGTERM);
            }
            if (received.find(R"({"event":"app://close-blocked","payload":null})") != std::string::npos) {
                blocked.set_value(received);
                return false;
            }
            return true;
        });
    });
    auto stream = blocked.get_future();
    ASSERT_EQ(stream.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    reader.join();

    // Still running and answering.
    auto version = session.post("/ipc/plugin:app%7Cversion");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->status, 200);

    session.post("/ipc/confirm_close");
    EXPECT_EQ(program.wait(), 0) << program.errors();
}

// A command stuck on a share that stopped answering (a purge looking at the project folder): the
// confirmed quit still ends the program, without waiting for the share to answer.
TEST(ShellProcess, AConfirmedQuitDoesNotWaitForACallStuckOnAStoppedShare)
{
    TempDir root;
    StoppableMount mount(root / "share");
    if (!mount.ready())
        GTEST_SKIP() << mount.why_not();
    ProgramProcess program(root.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    {
        auto catalogue = kelvarin::store::Connection::open(program.data_directory() / "kelvarin.db",
                                                           kelvarin::store::OpenMode::ReadWrite);
        ASSERT_OK(catalogue);
        ASSERT_OK(catalogue->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, created_at, "
            "recycled_at) VALUES ('p', '项目', '2026-01-01', ?1, 'builtin-video', '视频', 'video', 'active', "
            "'2026-01-01T09:00:00+08:00', '2026-02-01T09:00:00+08:00')",
            (mount.path() / "fresh" / "project").string()));
    }
    mount.stop();
    auto session = start_session(address);
    // Answered only once the share answers again, or cut off when the program ends; on a client
    // of its own, since the session's is busy with the quit meanwhile.
    auto port = std::stoi(address.substr(address.rfind(':') + 1));
    std::thread purge([&session, port] {
        httplib::Client client("127.0.0.1", port);
        client.Post("/ipc/purge_recycled_project", session.headers, R"({"id":"p","deleteRoot":true})", "application/json");
    });
    EXPECT_TRUE(wait_for_calls_stuck_on_fuse(program.pid(), std::chrono::seconds(30)))
        << "the purge never reached the stopped share";
    session.post("/ipc/confirm_close");
    auto output = program.wait_for_output("exiting with status 0");
    EXPECT_FALSE(output.empty()) << "the program did not reach its exit while a purge waits on a stopped share";
    // The share answers again before the process is reaped: a thread inside a call the daemon had
    // already taken when it stopped cannot finish dying until the daemon answers (the kernel waits
    // for it), whatever the program does.
    mount.resume();
    if (!output.empty()) {
        EXPECT_EQ(program.wait(), 0) << program.errors();
    }
    program.stop(SIGKILL);
    purge.join();
}

TEST(ShellProcess, AnIdleProgramEndsOnACloseRequestAndUsesTheSeams)
{
    SKIP_WITHOUT_TEST_SEAMS();
    TempDir root;
    ProgramProcess program(root.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    auto session = start_session(address);

    session.post("/test/dialog/answers", R"({"answers":[["/a","/b"],null]})");
    EXPECT_EQ(session.post("/ipc/plugin:dialog%7Copen", R"({"multiple":true})")->body, R"(["/a","/b"])");
    EXPECT_EQ(session.post("/ipc/plugin:dialog%7Csave")->body, "null");
    EXPECT_EQ(session.post("/ipc/plugin:opener%7Copen_url", R"({"url":"https://kelvarin.app/guides/"})")->status, 200);
    EXPECT_EQ(session.post("/ipc/plugin:opener%7Copen_url", R"({"url":"https://kelvarin.app/x"})")->status, 400);
    auto opened = session.launched.client->Get("/test/opener/opened", session.headers);
    EXPECT_EQ(opened->body, R"([{"kind":"url","target":"https://kelvarin.app/guides/"}])");

    session.post("/test/close-request");
    EXPECT_EQ(program.wait(), 0) << program.errors();
}

}  // namespace
