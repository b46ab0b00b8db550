// A wrangler's NAS and the share that holds a project stop answering: every page of the program
// still answers, each part that lives on a stopped share shown as unavailable.

#include "store/catalogue/db.hpp"
#include "support/bridge_client.hpp"
#include "support/program_process.hpp"
#include "support/stoppable_mount.hpp"
#include "support/test_support.hpp"

#include <csignal>
#include <fmt/format.h>
#include <future>
#include <httplib.h>
#include <map>
#include <vector>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;

namespace {

// Generous for a page's question, which answers within its own deadline of a few seconds.
constexpr int kAnswerSeconds = 30;

// One question of a page on a connection of its own, so that one left without an answer holds up
// none of the others; status 0 when nothing came back in time.
CommandReply ask(const Launched& page, std::string_view command, const Json& arguments,
                 int answer_seconds = kAnswerSeconds)
{
    const auto port = std::stoi(page.origin.substr(page.origin.rfind(':') + 1));
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(answer_seconds);
    httplib::Headers headers = {{"Cookie", page.cookie}, {"Origin", page.origin}, {"X-Kelvarin-Token", page.token}};
    auto res = client.Post("/ipc/" + std::string(command), headers, arguments.dump(), "application/json");
    if (!res)
        return {};
    return {res->status, Json::parse(res->body, nullptr, false)};
}

TEST(StoppedShares, EveryPageAnswersAndShowsWhatLivesOnAStoppedShareAsUnavailable)
{
    TempDir root;
    StoppableMount projects(root / "projects");
    StoppableMount nas(root / "nas");
    if (!projects.ready() || !nas.ready())
        GTEST_SKIP() << projects.why_not() << nas.why_not();
    // The mount's one folder is the project's root.
    const auto project_root = projects.path() / "dir";
    {
        auto connection = store::init_db(root / "data" / "com.kelvarin.desktop");
        ASSERT_OK(connection);
        ASSERT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, created_at) "
            "VALUES ('p', '夜景', '2026-05-01', ?1, 'builtin-video', '视频', 'video', 'active', "
            "'2026-05-01T08:00:00+08:00')",
            project_root.string()));
    }
    ProgramProcess program(root.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession session(address);
    const auto& page = session.page();
    projects.stop();
    nas.stop();

    const std::string nas_folder = nas.path().string();
    struct Question {
        const char* page;
        std::string_view command;
        Json arguments;
    };
    const Question questions[] = {
        {"dashboard", "get_dashboard_stats", {{"year", 2026}}},
        {"dashboard", "inspect_storage_capacity", {{"path", nas_folder}}},
        {"dashboard", "inspect_storage_capacity", {{"path", project_root.string()}}},
        {"dashboard", "list_project_organization", Json::object()},
        {"project list", "list_projects", Json::object()},
        {"project list", "list_recycled_projects", Json::object()},
        {"project page", "get_project_detail", {{"id", "p"}}},
        {"project page", "list_archive_tasks", Json::object()},
        {"project page", "list_network_archive_tasks", Json::object()},
        {"settings", "inspect_archive_target", {{"path", nas_folder}}},
        {"settings", "archive_target_protocol", {{"path", nas_folder}}},
        {"card ingest", "list_removable_volumes", Json::object()},
        {"card ingest", "list_tasks", Json::object()},
        {"card ingest", "interrupted_sessions", Json::object()},
        {"card ingest", "list_presets", Json::object()},
    };
    std::map<std::string, CommandReply> answers;   // by command and arguments
    for (const auto& q : questions) {
        auto reply = ask(page, q.command, q.arguments);
        EXPECT_NE(reply.status, 0) << "the " << q.page << "'s " << q.command << " " << q.arguments.dump()
                                   << " did not answer while the shares are stopped";
        answers[std::string(q.command) + q.arguments.dump()] = reply;
    }
    auto answer = [&](std::string_view command, const Json& arguments) -> const CommandReply& {
        return answers[std::string(command) + arguments.dump()];
    };

    // What lives on a stopped share reads as unavailable; the rest of each page is there.
    for (const auto& folder : {nas_folder, project_root.string()}) {
        const auto& capacity = answer("inspect_storage_capacity", {{"path", folder}});
        EXPECT_EQ(capacity.status, 200) << folder;
        EXPECT_EQ(capacity.body.value("state", ""), "unavailable") << capacity.body.dump();
    }
    const auto& target = answer("inspect_archive_target", {{"path", nas_folder}});
    EXPECT_EQ(target.body.value("state", ""), "unavailable") << target.body.dump();
    const auto& protocol = answer("archive_target_protocol", {{"path", nas_folder}});
    EXPECT_EQ(protocol.status, 400);
    EXPECT_NE(protocol.body.dump().find("没有响应"), std::string::npos) << protocol.body.dump();
    const auto& detail = answer("get_project_detail", {{"id", "p"}});
    ASSERT_EQ(detail.status, 200) << "the project page shows what the catalogue knows: " << detail.body.dump();
    EXPECT_EQ(detail.body["project"]["name"], "夜景");
    EXPECT_EQ(detail.body["localCopyState"], "unavailable");
    EXPECT_EQ(detail.body["rootExists"], false);
    EXPECT_EQ(detail.body["directoryTree"], Json::array());
    const auto& listed = answer("list_projects", Json::object());
    ASSERT_EQ(listed.status, 200);
    ASSERT_EQ(listed.body.size(), 1u);
    EXPECT_EQ(listed.body[0]["rootPath"], project_root.string());

    projects.resume();
    nas.resume();
    EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
}

// Forty project creations wait on a share that stopped answering, more than the program has
// threads for reading calls: the page's presets and task list still answer, and closing the
// program is heard at once.
TEST(StoppedShares, CallsWaitingOnAStoppedShareLeaveThePagesOtherCallsAnswering)
{
    TempDir root;
    StoppableMount share(root / "share");
    if (!share.ready())
        GTEST_SKIP() << share.why_not();
    ProgramProcess program(root.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession session(address);
    const auto& page = session.page();
    share.stop();

    // Each waits as long as the share is stopped; the share is let go before they are collected.
    std::vector<std::future<CommandReply>> creations;
    for (int i = 0; i < 40; ++i) {
        creations.push_back(std::async(std::launch::async, [&page, &share, i] {
            return ask(page, "create_project",
                       {{"input",
                         {{"name", fmt::format("夜景 {}", i)},
                          {"shootDate", "2026-03-01"},
                          {"presetId", "builtin-photo"},
                          {"parentDir", (share.path() / "dir").string()},
                          {"lang", "zh-CN"}}}},
                       300);
        }));
    }
    ASSERT_TRUE(wait_for_calls_stuck_on_fuse(program.pid(), std::chrono::seconds(60)))
        << "no creation reached the stopped share";

    // Generous bounds for a loaded machine: a call left without a thread is never answered.
    for (auto command : {"list_presets", "list_tasks"}) {
        auto reply = ask(page, command, Json::object());
        EXPECT_EQ(reply.status, 200) << command << " did not answer while creations wait on the stopped share";
    }
    // confirm_close never answers: the program ends its loop.
    auto closing = std::async(std::launch::async, [&page] { return ask(page, "confirm_close", Json::object()); });
    EXPECT_NE(program.wait_for_output("exiting with status 0", std::chrono::seconds(kAnswerSeconds)).find(
                  "exiting with status 0"),
              std::string::npos)
        << "confirm_close was not heard while creations wait on the stopped share";

    share.resume();
    for (auto& creation : creations)
        creation.get();   // answered, or its connection closed with the program
    closing.get();
    EXPECT_EQ(program.wait(), 0) << program.errors();
}

}  // namespace
