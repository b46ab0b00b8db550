// File copies and imports whose source or destination is on a share that stopped answering: each
// command answers within the storage deadline naming the folder, however many of them the page
// sends, and the catalogue's pages and a healthy project's commands answer meanwhile.

#include "support/card_copy_program.hpp"
#include "support/stoppable_mount.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fmt/format.h>
#include <future>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;
namespace fs = std::filesystem;

namespace transfer_on_stopped_share {

// Generous for a command that answers at once or after its own storage deadline of 8 seconds; a
// command past it counts as one that never answers (status 0). No test asks a command to be quick:
// one that waits on the stopped share is caught by what it leaves (a call stuck there) or by its
// answer coming only after the calls it queued behind.
constexpr int kCommandAnswerSeconds = 60;

std::string message_of(const CommandReply& reply)
{
    return reply.body.is_object() ? reply.body.value("message", reply.body.dump()) : reply.body.dump();
}

class StoppedShareTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!share_.ready())
            GTEST_SKIP() << share_.why_not();
        ASSERT_TRUE(program_.start()) << program_.process().errors();
        program_.page().page().client->set_read_timeout(kCommandAnswerSeconds, 0);
        CardCopyProgram::put(local_source() / "clip.mov", "clip");
        fs::create_directories(local_destination());
        CardCopyProgram::put(share_source() / "clip.mov", "clip on the share");
        fs::create_directories(share_destination());
    }

    void TearDown() override
    {
        // The calls stuck on the share end once it answers again; then the program can stop.
        share_.resume();
        if (share_.ready()) {
            EXPECT_EQ(program_.process().stop(SIGTERM), 0) << program_.process().errors();
        }
    }

    fs::path local_source() const { return program_.base() / "local" / "素材"; }
    fs::path local_destination() const { return program_.base() / "local" / "备份"; }
    fs::path share_source() const { return share_.path() / "素材"; }
    fs::path share_destination() const { return share_.path() / "备份"; }

    // A preview id; a test failure when the plan is refused.
    std::string preview(std::string_view command, const Json& request)
    {
        auto planned = program_.invoke(command, {{"req", request}});
        EXPECT_EQ(planned.status, 200) << command << ": " << planned.body.dump();
        return planned.status == 200 ? planned.body.value("previewId", "") : "";
    }

    // The refusal's text; a test failure when the command did not answer in time or did not refuse.
    std::string refusal(std::string_view command, const Json& arguments)
    {
        auto reply = program_.invoke(command, arguments);
        EXPECT_NE(reply.status, 0) << command << " did not answer within " << kCommandAnswerSeconds << " s";
        EXPECT_EQ(reply.status, 400) << command << ": " << reply.body.dump();
        return message_of(reply);
    }

    CardCopyProgram program_;
    // Made before the daemon that serves it starts.
    fs::path backing_ = [](fs::path folder) {
        fs::create_directories(folder);
        return folder;
    }(program_.base() / "share-backing");
    StoppableMount share_{program_.base() / "share", KELVARIN_TEST_STALLING_FS, {backing_.string(), "/"}, "stalling"};
};

TEST_F(StoppedShareTransfer, EveryTransferCommandAnswersNamingTheFolderOnTheStoppedShare)
{
    const auto file_copy = [](const fs::path& from, const fs::path& to) {
        return Json{{"sources", {from.string()}}, {"destinations", {to.string()}}, {"verify", "full"}};
    };
    // A copy from the share, stopped hard as its run begins: after the restart it is interrupted
    // and waits for a retry, its source on the share.
    program_.kill();
    ASSERT_TRUE(program_.start({"KELVARIN_TEST_POINT=copy-run-starting"})) << program_.process().errors();
    auto held = program_.invoke("start_file_copy",
                                {{"previewId", preview("plan_file_copy", file_copy(share_source(), local_destination()))}});
    ASSERT_EQ(held.status, 200) << held.body.dump();
    const auto from_share_task = held.body.get<std::string>();
    ASSERT_NE(program_.process().wait_for_output("kelvarin-test-point: copy-run-starting 1"), "");
    program_.kill();
    // Start-up asks the share nothing: with it stopped the program starts and lists the task as
    // interrupted, and the commands that need no folder of the share answer.
    share_.stop();
    ASSERT_TRUE(program_.start()) << program_.process().errors();
    program_.page().page().client->set_read_timeout(kCommandAnswerSeconds, 0);
    const auto listed = invoke_apart(program_.page().page(), "list_transfer_tasks", Json::object(), kCommandAnswerSeconds);
    ASSERT_EQ(listed.status, 200) << listed.body.dump();
    ASSERT_EQ(listed.body.size(), 1u) << listed.body.dump();
    EXPECT_EQ(listed.body[0].value("state", ""), "interrupted") << listed.body.dump();
    EXPECT_EQ(invoke_apart(program_.page().page(), "list_projects", Json::object(), kCommandAnswerSeconds).status, 200);
    // Neither asked the share and waited out its deadline: nothing of the program waits on it.
    EXPECT_EQ(calls_stuck_on_fuse(program_.process().pid()), 0) << "start-up or a listing asked the stopped share";
    share_.resume();

    const auto local_project = program_.create_project("本地项目");
    ASSERT_FALSE(local_project.empty());
    auto on_share = create_photo_project(program_.page(), "共享项目", share_.path());
    ASSERT_EQ(on_share.status, 200) << on_share.body.dump();
    const auto share_project = on_share.body.value("id", "");
    const auto share_project_root = on_share.body.value("rootPath", "");
    ASSERT_FALSE(share_project_root.empty()) << on_share.body.dump();

    const auto import = [](const std::string& project, const fs::path& from) {
        return Json{{"projectId", project}, {"sources", {from.string()}}, {"verify", "full"}};
    };
    // Plans made while the share still answers, started once it has stopped.
    const auto copy_from_share = preview("plan_file_copy", file_copy(share_source(), local_destination()));
    const auto copy_to_share = preview("plan_file_copy", file_copy(local_source(), share_destination()));
    const auto import_from_share = preview("plan_asset_import", import(local_project, share_source()));
    const auto import_to_share = preview("plan_asset_import", import(share_project, local_source()));

    // A copy onto the share that stops inside its first write there, then is cancelled: the
    // share is stopped from then on, and the task waits for a retry.
    const auto stalled = preview("plan_file_copy", file_copy(local_source(), share_destination()));
    share_.arm_stall();
    auto started = program_.invoke("start_file_copy", {{"previewId", stalled}});
    ASSERT_EQ(started.status, 200) << started.body.dump();
    const auto task = started.body.get<std::string>();
    ASSERT_TRUE(share_.wait_until_stopped(std::chrono::seconds(kCommandAnswerSeconds)));
    auto cancelled = program_.invoke("cancel_transfer_task", {{"id", task}});
    ASSERT_EQ(cancelled.status, 200) << cancelled.body.dump();

    struct Call {
        std::string_view command;
        Json arguments;
        std::string named;   // the folder the answer names
    };
    const Call calls[] = {
        {"plan_file_copy", {{"req", file_copy(share_source(), local_destination())}}, share_source().string()},
        {"plan_file_copy", {{"req", file_copy(local_source(), share_destination())}}, share_destination().string()},
        {"plan_asset_import", {{"req", import(local_project, share_source())}}, share_source().string()},
        {"plan_asset_import", {{"req", import(share_project, local_source())}}, share_project_root},
        {"start_file_copy", {{"previewId", copy_from_share}}, share_source().string()},
        {"start_file_copy", {{"previewId", copy_to_share}}, share_destination().string()},
        {"start_asset_import", {{"previewId", import_from_share}}, share_source().string()},
        {"start_asset_import", {{"previewId", import_to_share}}, share_project_root},
        {"retry_transfer_task", {{"id", from_share_task}}, share_source().string()},
        {"retry_transfer_task", {{"id", task}}, share_destination().string()},
    };
    for (const auto& call : calls) {
        auto text = refusal(call.command, call.arguments);
        EXPECT_NE(text.find(call.named), std::string::npos) << call.command << ": " << text;
        EXPECT_NE(text.find("没有响应"), std::string::npos) << call.command << ": " << text;
    }
    // A refused start leaves its preview: once the share answers (and the calls stuck on it are
    // out), it starts.
    share_.resume();
    CommandReply again;
    eventually(
        [&] {
            again = program_.invoke("start_file_copy", {{"previewId", copy_from_share}});
            return again.status == 200;
        },
        std::chrono::seconds(kCommandAnswerSeconds), std::chrono::milliseconds(200));
    EXPECT_EQ(again.status, 200) << again.body.dump();
    // Every run ends once the share answers, the cancelled one included, so the program can quit.
    EXPECT_TRUE(eventually([&] { return program_.invoke("has_active_tasks").body == false; },
                           std::chrono::seconds(kCommandAnswerSeconds), std::chrono::milliseconds(200)))
        << program_.invoke("list_transfer_tasks").body.dump();
}

TEST_F(StoppedShareTransfer, AHundredCallsOnTheStoppedShareLeaveTheCatalogueAndAHealthyProjectAnswering)
{
    const auto healthy = program_.create_project("健康项目");
    ASSERT_FALSE(healthy.empty());
    share_.stop();
    const auto& page = program_.page().page();
    std::vector<std::future<CommandReply>> waiting;
    for (int i = 0; i < 100; ++i) {
        const auto on_share = i % 2 == 0 ? share_source() / fmt::format("clip{}", i) : share_source();
        waiting.push_back(std::async(std::launch::async, [&page, this, on_share, i] {
            Json request = {{"sources", {(i % 2 == 0 ? on_share : local_source()).string()}},
                            {"destinations", {(i % 2 == 0 ? local_destination() : share_destination()).string()}},
                            {"verify", "full"}};
            return invoke_apart(page, "plan_file_copy", {{"req", request}}, kCommandAnswerSeconds);
        }));
    }
    ASSERT_TRUE(wait_for_calls_stuck_on_fuse(program_.process().pid(), std::chrono::seconds(kCommandAnswerSeconds)))
        << "no plan reached the stopped share";

    const Json creation = {{"input",
                            {{"name", "新项目"},
                             {"shootDate", "2026-03-01"},
                             {"presetId", "builtin-photo"},
                             {"parentDir", program_.work().string()},
                             {"lang", "zh-CN"}}}};
    // A command that queued behind the plans would get its turn only once their storage deadline
    // answered them: each answers while every plan still waits.
    const auto plans_answered = [&] {
        return std::count_if(waiting.begin(), waiting.end(), [](const std::future<CommandReply>& call) {
            return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
    };
    for (const auto& [command, arguments] : std::vector<std::pair<std::string_view, Json>>{
             {"list_projects", Json::object()}, {"get_project_detail", {{"id", healthy}}}, {"create_project", creation}}) {
        auto reply = invoke_apart(page, command, arguments, kCommandAnswerSeconds);
        EXPECT_EQ(reply.status, 200) << command << ": " << reply.body.dump();
        EXPECT_EQ(plans_answered(), 0) << command << " answered only after plans waiting on the stopped share had";
    }
    for (auto& call : waiting) {
        auto reply = call.get();
        EXPECT_EQ(reply.status, 400) << reply.body.dump();
        EXPECT_NE(message_of(reply).find(share_.path().string()), std::string::npos) << message_of(reply);
    }
}

TEST_F(StoppedShareTransfer, AProjectWhoseShareStopsInTheWalkAfterItsFirstLookIsShownUnavailable)
{
    auto created = create_photo_project(program_.page(), "共享项目", share_.path());
    ASSERT_EQ(created.status, 200) << created.body.dump();
    const auto project = created.body.value("id", "");
    // The daemon answers the page's first look and stops inside the first listing after it.
    share_.arm_listing_stall();
    for (int ask_again = 0; ask_again < 2; ++ask_again) {
        auto page = program_.invoke("get_project_detail", {{"id", project}});
        ASSERT_EQ(page.status, 200) << page.body.dump();
        EXPECT_EQ(page.body["localCopyState"], "unavailable") << page.body.dump();
        EXPECT_EQ(page.body["project"]["name"], "共享项目");
    }
    EXPECT_TRUE(share_.wait_until_stopped(std::chrono::seconds(kCommandAnswerSeconds)))
        << "the page never listed the project's folder";
}

TEST_F(StoppedShareTransfer, AShareThatStopsBetweenTheFirstLookAndTheCheckOfEachFileEndsTheStartNamingTheFile)
{
    // A share of its own, which stops inside the next look at the attributes of the planned file:
    // the start's first look at the folder is answered, its check of the file is not.
    const auto backing = program_.base() / "stat-backing";
    CardCopyProgram::put(backing / "素材" / "clip.mov", "clip");
    StoppableMount stalling(program_.base() / "stat-share", KELVARIN_TEST_STALLING_FS,
                            {backing.string(), "stat:clip.mov"}, "stalling");
    ASSERT_TRUE(stalling.ready()) << stalling.why_not();
    const auto source = stalling.path() / "素材";
    const auto planned = preview("plan_file_copy", Json{{"sources", {source.string()}},
                                                         {"destinations", {local_destination().string()}},
                                                         {"verify", "full"}});
    stalling.arm_stall();
    const auto text = refusal("start_file_copy", {{"previewId", planned}});
    EXPECT_NE(text.find((source / "clip.mov").string()), std::string::npos) << text;
    EXPECT_NE(text.find("没有响应"), std::string::npos) << text;
    EXPECT_TRUE(stalling.wait_until_stopped(std::chrono::seconds(kCommandAnswerSeconds)))
        << "the start never looked at the planned file";
    // Another start on that share answers at once, and the other commands answer meanwhile.
    const auto again = program_.invoke("start_file_copy", {{"previewId", planned}});
    EXPECT_EQ(again.status, 400) << again.body.dump();
    EXPECT_EQ(invoke_apart(program_.page().page(), "list_projects", Json::object(), kCommandAnswerSeconds).status, 200);
}

}  // namespace transfer_on_stopped_share
