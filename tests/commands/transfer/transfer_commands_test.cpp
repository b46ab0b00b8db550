/*
 * Calls the transfer commands by name through the command registry, as JSON requests with JSON
 * answers, and checks what they leave in the catalogue and the destination folder. The usual path
 * has two steps: a plan command saves a preview and answers its id, then a start command turns
 * that id into a stored task run by a worker. The tests concentrate on when a start is refused and
 * whether the preview survives the refusal. A test that starts a task must wait until the manager
 * is idle before its directory is removed.
 */
#include "commands/registry/registry.hpp"
#include "commands/transfer/transfer.hpp"
#include "support/null_task_sink.hpp"
#include "support/shell_fixture.hpp"
#include "tasks/manager.hpp"
#include "tasks/operation_gate.hpp"
#include "tasks/transfer/transfer_fixture.hpp"
#include "tasks/update_gate.hpp"

#include <future>
#include <gtest/gtest.h>

namespace {

using namespace kelvarin;
using namespace kelvarin::commands;
using core::Json;
namespace fs = std::filesystem;

// The transfer commands as the page calls them, over a real catalogue, service and task worker.
class TransferCommands : public ::testing::Test {
protected:
    // Builds what the commands look up in the application: database, transfer service, task
    // manager and both gates. The command bodies are registered last, once all of these are in
    // place.
    void SetUp() override
    {
        fs::create_directories(shell_.dir() / "src" / "Shoot");
        kelvarin::testing::write_file(shell_.dir() / "src" / "Shoot" / "a.wav", std::string(3000, 'a'));
        fs::create_directories(shell_.dir() / "dst");
        auto service = tasks::transfer::TransferService::setup(
            kelvarin::testing::open_test_catalogue(shell_.dir().path()), sink_, kelvarin::testing::test_transfer_environment());
        ASSERT_OK(service);
        service_ = std::make_shared<tasks::transfer::TransferService>(service.release_value());
        auto manager = tasks::TaskManager::start(
            {std::make_shared<kelvarin::testing::NullTaskSink>(), gate_, std::nullopt, [](tasks::JobContext&) { return tasks::JobEnd{}; }});
        ASSERT_OK(manager);
        manager_ = manager.release_value();
        shell_.app().managed().manage(std::make_shared<store::Db>(service_->db()));
        shell_.app().managed().manage(service_);
        shell_.app().managed().manage(manager_);
        // The application gets a copy of the gate, yet a test that begins an install on
        // update_gate_ blocks the commands too: copies of a gate share one state.
        shell_.app().managed().manage(std::make_shared<tasks::UpdateInstallGate>(update_gate_));
        shell_.app().managed().manage(std::make_shared<tasks::ProjectOperationGate>(gate_));
        register_command_bodies(registry_);
    }

    // Turns the callback of dispatch into a plain return value by waiting on a future, so it works
    // even if the answer comes from another thread. A command that never answers would block here
    // for good.
    CommandAnswer call(std::string_view name, const Json& arguments)
    {
        std::promise<CommandAnswer> answered;
        registry_.dispatch(name, arguments, [&](CommandAnswer a) { answered.set_value(std::move(a)); });
        auto answer = answered.get_future().get();
        // An answer sent in pieces is read as the page reads it, whole.
        if (answer.pieces)
            answer.value = core::OrderedJson::parse(sent_text(CommandAnswer(answer)));
        return answer;
    }

    // The text of a refusal. An answer that is not an object is given as raw JSON, so a failed
    // comparison still shows what came back.
    static std::string message(const CommandAnswer& answer)
    {
        return answer.value.is_object() ? answer.value.value("message", std::string()) : answer.value.dump();
    }

    // A saved preview of the sample folder; `extra` is merged into the request, `composer` names
    // the page's plan form that asks.
    std::string plan_preview(Json extra = Json::object(), std::optional<Json> composer = std::nullopt)
    {
        Json request = {{"sources", {(shell_.dir() / "src" / "Shoot").string()}},
                        {"destinations", {(shell_.dir() / "dst").string()}},
                        {"verify", "quick"}};
        // Fields in extra replace the defaults of the same name: {"verify":"full"} turns the quick
        // check into a full one and keeps both folders.
        request.update(extra);
        Json arguments = {{"req", request}};
        if (composer)
            arguments["composer"] = *composer;
        auto answer = call("plan_file_copy", arguments);
        EXPECT_TRUE(answer.ok) << answer.value.dump();
        return answer.value.value("previewId", std::string());
    }

    // Counts the rows directly in the catalogue, not through a command, so a task that a refused
    // start had stored would be noticed.
    std::size_t stored_tasks()
    {
        auto connection = service_->db().lock();
        EXPECT_OK(connection);
        auto rows = (*connection)->prepare("SELECT count(*) FROM transfer_tasks");
        EXPECT_OK(rows);
        EXPECT_OK(rows->step());
        return static_cast<std::size_t>(rows->int64(0).value());
    }

    // The worker must be done with the catalogue before the test's directory goes.
    void wait_until_idle()
    {
        // Gives up after 3000 pauses of 10 ms, about 30 seconds, so a stuck worker fails the test
        // instead of hanging it.
        for (int i = 0; i < 3000 && manager_->has_active(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(manager_->has_active());
    }

    kelvarin::testing::RunningShell shell_;
    // Takes the application from shell_, which is therefore declared first.
    CommandRegistry registry_{shell_.app(), command_table()};
    std::shared_ptr<kelvarin::testing::RecordingTransferSink> sink_ = std::make_shared<kelvarin::testing::RecordingTransferSink>();
    std::shared_ptr<tasks::transfer::TransferService> service_;
    std::shared_ptr<tasks::TaskManager> manager_;
    tasks::ProjectOperationGate gate_;
    tasks::UpdateInstallGate update_gate_;
};

TEST_F(TransferCommands, AStartRefusedWhileAnUpdateInstallsLeavesNoTrace)
{
    const auto preview = plan_preview();
    {
        // The lease is held by this variable, so the install lasts until the end of the block.
        auto install = tasks::begin_install(update_gate_, {});
        ASSERT_TRUE(std::holds_alternative<tasks::UpdateInstallLease>(install));
        auto refused = call("start_file_copy", {{"previewId", preview}});
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(message(refused), "正在安装更新，暂时不能开始拷卡或归档");
        // The id belongs to no task; only the fact of a refusal is checked here, not its reason.
        EXPECT_EQ(call("retry_transfer_task", {{"id", "anything"}}).ok, false);
        EXPECT_EQ(stored_tasks(), 0u);
        EXPECT_TRUE(sink_->events.empty());
        EXPECT_EQ(kelvarin::testing::entries_of(shell_.dir() / "dst"), std::vector<std::string>{});
    }
    // The preview was not used up: once the install is over it starts.
    auto started = call("start_file_copy", {{"previewId", preview}});
    ASSERT_TRUE(started.ok) << started.value.dump();
    EXPECT_EQ(stored_tasks(), 1u);
    wait_until_idle();
    // A successful start uses the preview up, so the same id cannot start a second copy.
    EXPECT_EQ(message(call("start_file_copy", {{"previewId", preview}})), "预检已使用或过期，请重新预检");
}

TEST_F(TransferCommands, AnAssetImportStartsOnlyFromAnAssetImportPreview)
{
    // The file-copy planner keeps a project id it is given, but never checked that project.
    const auto preview = plan_preview({{"projectId", "p1"}});
    // The refused start uses the preview up all the same: the next line offers it to the matching
    // command, which no longer accepts it.
    EXPECT_EQ(message(call("start_asset_import", {{"previewId", preview}})), "预检类型不匹配");
    EXPECT_EQ(message(call("start_file_copy", {{"previewId", preview}})), "预检已使用或过期，请重新预检");
    EXPECT_EQ(stored_tasks(), 0u);

    // Needs a preview of its own, as the first one is gone. Without a project id the answer is the
    // same, so the kind of the preview decides, not the presence of a project.
    const auto copy = plan_preview();
    EXPECT_EQ(message(call("start_asset_import", {{"previewId", copy}})), "预检类型不匹配");
}

TEST_F(TransferCommands, APreviewWithBlockersIsRefusedWithAllOfThem)
{
    // Planning without sources and destinations succeeds and yields a preview id. The blockers
    // stop only the start, which lists them together, separated by "；".
    auto planned = call("plan_file_copy", {{"req", {{"verify", "none"}}}});
    ASSERT_TRUE(planned.ok);
    EXPECT_EQ(message(call("start_file_copy", {{"previewId", planned.value["previewId"]}})), "请选择来源；请选择目的地");
    // A missing project is different: the asset import is refused at the planning step, so no
    // preview comes of it.
    EXPECT_EQ(message(call("plan_asset_import", {{"req", {{"verify", "none"}}}})), "请选择项目");
    EXPECT_EQ(stored_tasks(), 0u);
}

TEST_F(TransferCommands, ASourceChangedAfterThePreviewIsRefusedAtTheStart)
{
    const auto preview = plan_preview();
    // One byte longer than the planned 3000, so the change shows in the size and does not depend
    // on how finely the file system records times.
    kelvarin::testing::write_file(shell_.dir() / "src" / "Shoot" / "a.wav", std::string(3001, 'b'));
    const auto refused = message(call("start_file_copy", {{"previewId", preview}}));
    // Only the beginning is compared, because the message goes on with details after the colon.
    EXPECT_EQ(refused.rfind("来源已变化，请重新预检：", 0), 0u) << refused;
    EXPECT_EQ(stored_tasks(), 0u);
}

// The page plans again at every change of its request and starts only its latest preview: a plan
// form's earlier preview is let go as the later one is saved, while another form's stays.
TEST_F(TransferCommands, APreviewItsFormPlannedPastIsLetGo)
{
    const auto first = plan_preview(Json::object(), Json{{"id", "form-a"}, {"revision", 1}});
    // Revision 7 is higher than both revisions of form-a, yet neither form disturbs the other:
    // revisions count only within their own form.
    const auto other_form = plan_preview(Json::object(), Json{{"id", "form-b"}, {"revision", 7}});
    const auto latest = plan_preview({{"verify", "full"}}, Json{{"id", "form-a"}, {"revision", 2}});
    EXPECT_EQ(message(call("start_file_copy", {{"previewId", first}})), "预检已使用或过期，请重新预检");
    EXPECT_EQ(stored_tasks(), 0u);
    // The second start waits for the first task to finish, as both copy the same folder to the
    // same destination.
    for (const auto& preview : {latest, other_form}) {
        auto started = call("start_file_copy", {{"previewId", preview}});
        EXPECT_TRUE(started.ok) << started.value.dump();
        wait_until_idle();
    }
    EXPECT_EQ(stored_tasks(), 2u);
    // A composer must carry a revision as well as an id; without one the plan is refused.
    auto refused = call("plan_file_copy", {{"req", {{"verify", "none"}}}, {"composer", {{"id", "form-a"}}}});
    EXPECT_FALSE(refused.ok);
}

}  // namespace
