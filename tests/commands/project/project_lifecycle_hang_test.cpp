// The project lifecycle commands walk and hash project folders. One stuck on a share that stopped
// answering costs only its own work: the window's one-at-a-time commands go on answering.

#include "commands/registry/registry.hpp"
#include "setup_hook.hpp"
#include "store/catalogue/db.hpp"
#include "support/environment_override.hpp"
#include "support/shell_fixture.hpp"
#include "support/stoppable_mount.hpp"

#include <future>
#include <memory>
#include <optional>

using namespace kelvarin;
using namespace kelvarin::commands;
using kelvarin::core::Json;
using kelvarin::testing::StoppableMount;

namespace {

constexpr auto kAnswerWait = std::chrono::seconds(30);

// The answer of one dispatched command, however late it comes.
class PendingAnswer {
public:
    PendingAnswer(CommandRegistry& registry, std::string_view name, Json arguments)
        : promise_(std::make_shared<std::promise<CommandAnswer>>()), future_(promise_->get_future())
    {
        registry.dispatch(name, std::move(arguments),
                          [promise = promise_](CommandAnswer answer) { promise->set_value(std::move(answer)); });
    }
    std::optional<CommandAnswer> within(std::chrono::seconds wait)
    {
        if (future_.wait_for(wait) != std::future_status::ready)
            return std::nullopt;
        return future_.get();
    }

private:
    std::shared_ptr<std::promise<CommandAnswer>> promise_;
    std::future<CommandAnswer> future_;
};

class ProjectLifecycleHang : public ::testing::Test {
protected:
    // The setup claims the earlier build's socket in a runtime directory of the test's own.
    kelvarin::testing::TempDir runtime_;
    kelvarin::testing::EnvironmentOverride runtime_variable_{"XDG_RUNTIME_DIR", runtime_.path().string()};
    kelvarin::testing::RunningShell shell_;
};

TEST_F(ProjectLifecycleHang, APurgeStuckOnAStoppedShareLeavesTheWindowsCommandsAnswering)
{
    ASSERT_OK(run_setup_hook(shell_.app()));
    CommandRegistry registry(shell_.app(), command_table());
    register_command_bodies(registry);
    StoppableMount mount(shell_.dir() / "share");   // after the shell: resumed before the shell stops
    if (!mount.ready())
        GTEST_SKIP() << mount.why_not();
    {
        auto db = shell_.app().state<store::Db>();
        ASSERT_NE(db, nullptr);
        auto connection = db->lock().value();
        ASSERT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, created_at, "
            "recycled_at) VALUES ('p', '项目', '2026-01-01', ?1, 'builtin-video', '视频', 'video', 'active', "
            "'2026-01-01T09:00:00+08:00', '2026-02-01T09:00:00+08:00')",
            (mount.path() / "fresh" / "project").string()));
    }
    mount.stop();

    PendingAnswer purge(registry, "purge_recycled_project", Json{{"id", "p"}, {"deleteRoot", true}});
    PendingAnswer presets(registry, "list_presets", Json::object());
    auto listed = presets.within(kAnswerWait);
    ASSERT_TRUE(listed.has_value()) << "list_presets did not answer while a purge waits on a stopped share";
    EXPECT_TRUE(listed->ok);

    // The purge goes on once the share answers again; it ends before the registry does.
    mount.resume();
    EXPECT_TRUE(purge.within(kAnswerWait).has_value()) << "the purge did not end after the share came back";
}

}  // namespace
