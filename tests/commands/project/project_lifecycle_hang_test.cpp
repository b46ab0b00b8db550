// The project lifecycle commands walk and hash project folders. One stuck on a share that stopped
// answering costs only its own work: the window's one-at-a-time commands go on answering, and so
// does every other command that writes to the catalogue.

#include "commands/registry/registry.hpp"
#include "setup_hook.hpp"
#include "store/catalogue/db.hpp"
#include "support/environment_override.hpp"
#include "support/shell_fixture.hpp"
#include "support/stoppable_mount.hpp"

#include <fmt/format.h>
#include <future>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::commands;
using kelvarin::core::Json;
using kelvarin::testing::StoppableMount;
using kelvarin::testing::wait_for_calls_stuck_on_fuse;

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

// A lifecycle command whose project folder lies on the stopped share, and the row it acts on.
struct StuckCommand {
    std::string_view command;
    const char* arguments;      // JSON
    const char* status;
    bool recycled;
    const char* archive_path;   // nullptr: none
};
constexpr StuckCommand kStuckCommands[] = {
    {"purge_recycled_project", R"({"id":"p0","deleteRoot":true})", "active", true, nullptr},
    {"purge_recycled_project", R"({"id":"p1","deleteRoot":false})", "active", true, nullptr},
    {"delete_project", R"({"id":"p2","keepFiles":true})", "creating", false, nullptr},
    {"resume_project_creation", R"({"id":"p3"})", "creating", false, nullptr},
    {"cleanup_project", R"({"id":"p4"})", "archived", false, "/archive/p4"},
};

TEST_F(ProjectLifecycleHang, ALifecycleCommandStuckOnAStoppedShareHoldsUpNoOtherWrite)
{
    ASSERT_OK(run_setup_hook(shell_.app()));
    CommandRegistry registry(shell_.app(), command_table());
    register_command_bodies(registry);
    // A share of its own for each command: a share already known not to answer is not asked again.
    // After the shell: resumed before the shell stops.
    std::vector<std::unique_ptr<StoppableMount>> shares;
    for (std::size_t i = 0; i < std::size(kStuckCommands); ++i) {
        shares.push_back(std::make_unique<StoppableMount>(shell_.dir() / ("share" + std::to_string(i))));
        if (!shares.back()->ready())
            GTEST_SKIP() << shares.back()->why_not();
    }
    auto db = shell_.app().state<store::Db>();
    ASSERT_NE(db, nullptr);
    for (std::size_t i = 0; i < std::size(kStuckCommands); ++i) {
        const auto& c = kStuckCommands[i];
        auto connection = db->lock().value();
        const auto id = "p" + std::to_string(i);
        ASSERT_OK(connection->execute(
            "INSERT INTO projects (id, name, shoot_date, root_path, preset_id, preset_name, kind, status, created_at, "
            "recycled_at, root_id, root_volume_id, archive_path, archive_mhl_path) VALUES (?1, ?1, '2026-01-01', ?2, "
            "'builtin-video', '视频', 'video', ?3, '2026-01-01T09:00:00+08:00', ?4, ?5, 'volume', ?6, ?7)",
            id, (shares[i]->path() / "project").string(), c.status,
            c.recycled ? std::optional<std::string>("2026-02-01T09:00:00+08:00") : std::nullopt,
            fmt::format("00000000-0000-4000-8000-00000000000{}", i),
            c.archive_path ? std::optional<std::string>(c.archive_path) : std::nullopt,
            c.archive_path ? std::optional<std::string>(std::string(c.archive_path) + "/a.mhl") : std::nullopt));
    }

    std::vector<std::unique_ptr<PendingAnswer>> stuck;
    for (std::size_t i = 0; i < std::size(kStuckCommands); ++i) {
        const auto& c = kStuckCommands[i];
        shares[i]->stop();
        stuck.push_back(std::make_unique<PendingAnswer>(registry, c.command, Json::parse(c.arguments)));
        ASSERT_TRUE(wait_for_calls_stuck_on_fuse(::getpid(), kAnswerWait, static_cast<int>(stuck.size())))
            << c.command << " " << c.arguments << " never reached the stopped share";
        PendingAnswer group(registry, "create_project_group", Json{{"name", "分组" + std::to_string(i)}});
        auto created = group.within(kAnswerWait);
        ASSERT_TRUE(created.has_value()) << "create_project_group did not answer while " << c.command
                                         << " waits on a stopped share";
        EXPECT_TRUE(created->ok) << c.command << " " << created->value.dump();
    }

    // Each goes on once its share answers again; they end before the registry does.
    for (auto& share : shares)
        share->resume();
    for (auto& answer : stuck)
        EXPECT_TRUE(answer->within(kAnswerWait).has_value()) << "a command did not end after the share came back";
}

}  // namespace
