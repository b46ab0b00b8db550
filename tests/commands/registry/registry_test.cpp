/*
 * Checks how commands are declared, bound to bodies and answered. A table of specs gives each
 * command its argument keys and types, the managed state it needs, its execution mode and the form
 * of an abnormal end. A body is attached with implement(), which throws if it does not fit the
 * table, and dispatch() then turns JSON arguments into typed parameters and passes one answer to a
 * callback. State has to be managed before a command that needs it is called. The last test
 * applies the same checks to the program's own table and bodies.
 */
#include "commands/registry/registry.hpp"
#include "support/shell_fixture.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <set>

using namespace kelvarin;
using namespace kelvarin::commands;
using kelvarin::core::Json;
using kelvarin::core::OrderedJson;

namespace {

// A managed type of the test registry.
struct Gate {
    // Has to equal the state name listed for delete_project in the table below. It is also the
    // name shown when the state is missing.
    static constexpr std::string_view kManagedName = "Gate";
};

// A third value of true in an argument marks it optional: an omitted key and an explicit null both
// arrive as an empty std::optional. In a Prefixed entry the "{}" is where the exception's text
// goes. The entries cover each combination the tests need, and not_built_yet is never given a
// body.
const std::vector<CommandSpec> kTestTable = {
    {"scan_card",
     {{"mountPoint", "text"}, {"shootDayBoundaryMinutes", "u16", true}, {"mediaExtensions", "JSON value", true}},
     {}, ExecutionMode::AsyncBlocking, AbnormalEnd::Prefixed, "扫描任务执行失败:{}"},
    {"delete_project", {{"id", "text"}, {"keepFiles", "boolean"}}, {"Gate"}, ExecutionMode::Sync},
    {"dismiss_interrupted", {{"id", "text", true}}, {}, ExecutionMode::Async},
    {"eject_volume", {{"mountPoint", "text"}}, {}, ExecutionMode::AsyncBlocking, AbnormalEnd::Prefixed,
     "弹出任务执行失败:{}"},
    {"plan_file_copy", {}, {}, ExecutionMode::AsyncBlocking, AbnormalEnd::FailureText},
    {"list_task_reports", {}, {}, ExecutionMode::AsyncBlocking, AbnormalEnd::Internal},
    {"reorder_tasks", {{"ids", "text list"}, {"year", "i32"}}, {}, ExecutionMode::Async},
    {"failing", {}, {}, ExecutionMode::Async},
    {"wait_on_main", {}, {}, ExecutionMode::Sync},
    {"second_on_main", {}, {}, ExecutionMode::Sync},
    {"quick_async", {}, {}, ExecutionMode::Async},
    {"not_built_yet", {{"id", "text"}}, {}, ExecutionMode::Async},
};

// The registry is built on the shell's app, so the shell is declared first and outlives it.
class RegistryTest : public ::testing::Test {
protected:
    RegistryTest() : registry_(shell_.app(), kTestTable) {}

    // Turns the callback interface into a blocking call. The callback refers to the local promise,
    // which stays alive because get() waits for the answer. A command that never answers would
    // hang the test here, and one that answers twice would make set_value throw. It must be called
    // from the test thread, since a sync command needs the main thread free to run.
    CommandAnswer call(std::string_view name, std::string_view arguments)
    {
        std::promise<CommandAnswer> answered;
        auto answer = answered.get_future();
        registry_.dispatch(name, Json::parse(arguments), [&](CommandAnswer a) { answered.set_value(std::move(a)); });
        return answer.get();
    }

    kelvarin::testing::RunningShell shell_;
    CommandRegistry registry_;
};

// Copies of what the body received, kept so the test can tell an absent optional from a value.
struct ScanCall {
    std::string mount_point;
    std::optional<std::uint16_t> boundary;
    std::optional<Json> extensions;
};

// Bodies record their parameters in local vectors, so the test can check both the answers and that
// rejected calls left no trace.
TEST_F(RegistryTest, ReadsArgumentsByKeyOrRejectsBeforeTheBody)
{
    std::vector<ScanCall> scans;
    std::vector<std::pair<std::string, bool>> deletions;
    std::vector<std::optional<std::string>> dismissals;
    registry_.implement("scan_card", [&](std::string mount, std::optional<std::uint16_t> boundary,
                                         std::optional<Json> extensions) -> Result<void> {
        scans.push_back({mount, boundary, extensions});
        return {};
    });
    // The State parameter is supplied from managed state, not from the JSON, so callers pass just
    // id and keepFiles.
    registry_.implement("delete_project", [&](State<Gate>, std::string id, bool keep) -> Result<void> {
        deletions.emplace_back(id, keep);
        return {};
    });
    registry_.implement("dismiss_interrupted", [&](std::optional<std::string> id) -> Result<void> {
        dismissals.push_back(id);
        return {};
    });
    registry_.implement("reorder_tasks", [](std::vector<std::string> ids, std::int32_t year) -> Result<std::string> {
        return std::to_string(ids.size()) + "@" + std::to_string(year);
    });
    // Without this, every delete_project case below would be rejected for its missing state before
    // its arguments were looked at.
    shell_.app().managed().manage(std::make_shared<Gate>());

    struct Case {
        std::string_view command;
        std::string_view arguments;
        OrderedJson answer;        // the result, or the plain rejection text
        bool ok;
    };
    // A void body that succeeds answers JSON null. The value 70000 is over the u16 maximum of
    // 65535 and -1 is below zero, and both are refused rather than wrapped. Names are matched
    // exactly, so a capital letter or a trailing space is an unknown command; the space survives
    // in the message, which therefore has two before "not found". A command in the table without a
    // body gets the same message as an unknown one.
    const Case cases[] = {
        {"scan_card", R"({"mountPoint":"/media/u/CARD"})", nullptr, true},
        {"scan_card", R"({"mountPoint":"/media/u/CARD","shootDayBoundaryMinutes":null,"mediaExtensions":null})", nullptr, true},
        {"scan_card", R"({"mountPoint":"/m","shootDayBoundaryMinutes":70000})",
         "invalid args `shootDayBoundaryMinutes` for command `scan_card`: invalid value: integer `70000`, expected u16", false},
        {"scan_card", R"({"mountPoint":"/m","shootDayBoundaryMinutes":-1})",
         "invalid args `shootDayBoundaryMinutes` for command `scan_card`: invalid value: integer `-1`, expected u16", false},
        {"scan_card", R"({})",
         "invalid args `mountPoint` for command `scan_card`: command scan_card missing required key mountPoint", false},
        {"scan_card", R"({"mountPoint":null})",
         "invalid args `mountPoint` for command `scan_card`: invalid type: null, expected a string", false},
        {"delete_project", R"({"id":"p1"})",
         "invalid args `keepFiles` for command `delete_project`: command delete_project missing required key keepFiles", false},
        {"delete_project", R"({"id":"p1","keepFiles":"yes"})",
         "invalid args `keepFiles` for command `delete_project`: invalid type: string \"yes\", expected a boolean", false},
        {"delete_project", R"({"id":"p1","keepFiles":true})", nullptr, true},
        {"dismiss_interrupted", R"({})", nullptr, true},
        {"dismiss_interrupted", R"({"id":null})", nullptr, true},
        {"dismiss_interrupted", R"({"id":"s1"})", nullptr, true},
        {"reorder_tasks", R"({"ids":["a","b"],"year":2024})", "2@2024", true},
        {"reorder_tasks", R"({"ids":"a","year":2024})",
         "invalid args `ids` for command `reorder_tasks`: invalid type: string \"a\", expected a sequence", false},
        {"Delete_project", R"({"id":"p1","keepFiles":true})", "Command Delete_project not found", false},
        {"delete_project ", R"({"id":"p1","keepFiles":true})", "Command delete_project  not found", false},
        {"not_built_yet", R"({"id":"x"})", "Command not_built_yet not found", false},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.arguments);
        EXPECT_EQ(answer.ok, c.ok) << c.command << " " << c.arguments;
        EXPECT_EQ(answer.value, c.answer) << c.command << " " << c.arguments;
    }

    // Two of the six scan_card cases are valid: one omits the optional keys and the other sends
    // them as null. Both must look the same to the body.
    ASSERT_EQ(scans.size(), 2u);
    for (const auto& scan : scans) {
        EXPECT_EQ(scan.mount_point, "/media/u/CARD");
        EXPECT_FALSE(scan.boundary.has_value());
        EXPECT_FALSE(scan.extensions.has_value());
    }
    ASSERT_EQ(deletions.size(), 1u) << "a rejected call must not reach the body";
    EXPECT_EQ(deletions[0], std::make_pair(std::string("p1"), true));
    // In call order: key omitted, key null, then "s1". The first two are both nullopt.
    EXPECT_EQ(dismissals, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "s1"}));
}

// The empty object also lacks id and keepFiles. Getting the state message instead of a missing-key
// message is what proves the order of the checks.
TEST_F(RegistryTest, MissingStateRejectsBeforeTheArgumentsAreRead)
{
    bool ran = false;
    registry_.implement("delete_project", [&](State<Gate>, std::string, bool) -> Result<void> {
        ran = true;
        return {};
    });
    auto answer = call("delete_project", "{}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "state `Gate` is not managed for command `delete_project`");
    EXPECT_FALSE(ran);
}

// Covers two kinds of failure: an error the body returns, which keeps its own code, and an
// exception it throws, which is shaped by the command's abnormal_end setting.
TEST_F(RegistryTest, AnswersErrorsAndAbnormalEndsAsTheirWireForm)
{
    registry_.implement("failing", []() -> Result<void> { return AppError::preset_not_found(); });
    registry_.implement("eject_volume", [](std::string) -> Result<void> { throw std::runtime_error("disk went away"); });
    registry_.implement("plan_file_copy", []() -> Result<void> { throw std::runtime_error("worker died"); });
    registry_.implement("list_task_reports", []() -> Result<void> { throw std::runtime_error("worker died"); });

    struct Case {
        std::string_view command;
        std::string_view arguments;
        OrderedJson error;
    };
    // The thrown cases all answer with code "other" and the same text in details and message.
    // Prefixed puts "disk went away" in place of "{}", FailureText passes "worker died" on
    // unchanged, and Internal replaces that same text with a fixed one, so the exception's wording
    // does not reach the caller.
    const Case cases[] = {
        {"failing", "{}", {{"code", "presetNotFound"}, {"message", "预设不存在"}}},
        {"eject_volume", R"({"mountPoint":"/m"})",
         {{"code", "other"}, {"details", "弹出任务执行失败:disk went away"}, {"message", "弹出任务执行失败:disk went away"}}},
        {"plan_file_copy", "{}", {{"code", "other"}, {"details", "worker died"}, {"message", "worker died"}}},
        {"list_task_reports", "{}", {{"code", "other"}, {"details", "内部状态错误"}, {"message", "内部状态错误"}}},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.arguments);
        EXPECT_FALSE(answer.ok) << c.command;
        EXPECT_EQ(answer.value, c.error) << c.command;
    }
}

// Holds one sync command on the main thread by a promise, queues a second behind it, and checks
// that an async command still completes in between.
TEST_F(RegistryTest, SyncCommandsRunOneAtATimeOnTheMainThreadWhileAsyncOnesGoOn)
{
    std::promise<void> release_first;
    auto released = release_first.get_future().share();
    // Atomic because the command bodies write these flags on another thread while the test thread
    // reads them.
    std::atomic<bool> first_on_main{false};
    std::atomic<bool> second_started{false};
    std::promise<void> first_started;
    // The thread check is stored before first_started is signalled, and the body then blocks until
    // the test releases it.
    registry_.implement("wait_on_main", [&]() -> Result<void> {
        first_on_main = shell_.loop().on_main_thread();
        first_started.set_value();
        released.wait();
        return {};
    });
    registry_.implement("second_on_main", [&]() -> Result<void> {
        second_started = true;
        return {};
    });
    registry_.implement("quick_async", [&]() -> Result<bool> { return shell_.loop().on_main_thread(); });

    std::promise<CommandAnswer> first_answer, second_answer;
    // dispatch() has to return while the body is still running. If it waited for the answer, the
    // test would never reach the line that releases the body.
    registry_.dispatch("wait_on_main", Json::object(), [&](CommandAnswer a) { first_answer.set_value(a); });
    // Waiting here makes sure the main thread is already occupied before the second command is
    // dispatched; otherwise the order of the two would be open.
    first_started.get_future().wait();
    registry_.dispatch("second_on_main", Json::object(), [&](CommandAnswer a) { second_answer.set_value(a); });

    // This returns only if async work does not need the main thread, which is still blocked at
    // this point.
    auto quick = call("quick_async", "{}");
    EXPECT_TRUE(quick.ok);
    EXPECT_EQ(quick.value, false) << "async bodies run on the async pool";
    EXPECT_FALSE(second_started) << "a sync command started while another held the main thread";

    // Ends the first body, after which the queued one can run. Both answers are awaited before the
    // flags are read, so the final checks do not race with the bodies.
    release_first.set_value();
    EXPECT_TRUE(first_answer.get_future().get().ok);
    EXPECT_TRUE(second_answer.get_future().get().ok);
    EXPECT_TRUE(first_on_main);
    EXPECT_TRUE(second_started);
}

// Mismatches surface as std::logic_error when a body is attached, not later when a caller sends a
// command.
TEST_F(RegistryTest, RefusesBodiesThatDoNotMatchTheTable)
{
    auto wrong_type = [](std::string, std::string) -> Result<void> { return {}; };
    // The JSON parameters fit the table here; only the State<Gate> that the entry demands is
    // absent.
    auto missing_state = [](std::string, bool) -> Result<void> { return {}; };
    // The table lets id be omitted, and a plain std::string could not represent that, so the body
    // has to take std::optional.
    auto required_for_optional = [](std::string) -> Result<void> { return {}; };
    EXPECT_THROW(registry_.implement("delete_project", wrong_type), std::logic_error);
    EXPECT_THROW(registry_.implement("delete_project", missing_state), std::logic_error);
    EXPECT_THROW(registry_.implement("dismiss_interrupted", required_for_optional), std::logic_error);
    EXPECT_THROW(registry_.implement("no_such_command", [] { return Result<void>(); }), std::logic_error);
    // The first body for a name is accepted and a second is refused, so a registration cannot
    // silently replace an earlier one.
    registry_.implement("failing", [] { return Result<void>(); });
    EXPECT_THROW(registry_.implement("failing", [] { return Result<void>(); }), std::logic_error);
}

// Checks the real table rather than the test one.
TEST(CommandTable, ListsEveryCommandOnceAndTheBuiltBodiesMatchIt)
{
    kelvarin::testing::RunningShell shell;
    const auto& table = command_table();
    std::set<std::string_view> names;
    for (const auto& spec : table) {
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name << " is listed twice";
        // Without the placeholder there would be no place in the message for the failure text.
        if (spec.abnormal_end == AbnormalEnd::Prefixed) {
            EXPECT_NE(spec.abnormal_prefix.find("{}"), std::string_view::npos) << spec.name;
        }
    }
    // An exact count, so adding or removing a command means changing this number too.
    EXPECT_EQ(table.size(), 70u);
    CommandRegistry registry(shell.app(), table);
    // Attaching a body whose parameters differ from its table entry throws, so this one call
    // checks every body it registers.
    EXPECT_NO_THROW(register_command_bodies(registry));
    EXPECT_TRUE(registry.is_answered("confirm_close"));
}

}  // namespace
