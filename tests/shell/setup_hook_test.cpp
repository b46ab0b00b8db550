/*
 * Runs the start-up hook on a shell and checks what it leaves on disk, in the application's state
 * and in the archive attempts table. The tests about interrupted archives write their rows
 * straight into the catalogue, run the hook, then read the rows back over a separate connection.
 * The rows have to be in place before the hook runs, because the repair they test is part of
 * start-up.
 */
#include "setup_hook.hpp"

#include "store/catalogue/archive_snapshot_repair.hpp"
#include "store/catalogue/db.hpp"
#include "store/presets/builtin_presets.hpp"
#include "store/presets/presets.hpp"
#include "store/store_test_support.hpp"
#include "support/environment_override.hpp"
#include "support/shell_fixture.hpp"

#include <cstdlib>
#include <optional>
#include <string>

using namespace kelvarin;
using namespace kelvarin::testing;

namespace {

class SetupHook : public ::testing::Test {
protected:
    const std::filesystem::path& data() { return shell_.app().data_directory(); }

    // Archive attempts as a previous run left them in the catalogue.
    void previous_run_left(std::initializer_list<std::tuple<const char*, const char*, std::string>> attempts)
    {
        // The hook has not run yet, so the catalogue and its tables are created here.
        auto connection = store::init_db(data());
        ASSERT_OK(connection);
        for (const auto& [id, state, snapshot] : attempts) {
            // The snapshot binds to ?2 and the state to ?3, the reverse of their order in the
            // tuple.
            ASSERT_OK(connection->execute("INSERT INTO archive_attempts (id, project_id, snapshot_json, created_at, "
                                          "state) VALUES (?1, 'p', ?2, '2026-01-01T00:00:00Z', ?3)",
                                          id, snapshot, state));
        }
    }

    std::vector<std::string> attempts()
    {
        auto connection = store::Connection::open(data() / "kelvarin.db", store::OpenMode::ReadOnly);
        EXPECT_OK(connection);
        // Columns come back joined by '|', and ordering by id keeps the comparison with a literal
        // list stable.
        return rows(*connection, "SELECT id, state, snapshot_json FROM archive_attempts ORDER BY id");
    }

    // The earlier build's socket is claimed in a runtime directory of the test's own, never in
    // the one of the user running the tests.
    TempDir runtime_;
    EnvironmentOverride runtime_variable_{"XDG_RUNTIME_DIR", runtime_.path().string()};
    // Declared last so that the shell is built after the runtime directory is overridden and
    // destroyed before the override is undone.
    RunningShell shell_;
};

TEST_F(SetupHook, OpensTheCatalogueLoadsThePresetsAndRegistersThem)
{
    ASSERT_OK(run_setup_hook(shell_.app()));
    EXPECT_TRUE(std::filesystem::is_regular_file(data() / "kelvarin.db"));
    EXPECT_TRUE(std::filesystem::is_regular_file(data() / "presets.json"));

    auto presets = shell_.app().state<store::PresetStore>();
    ASSERT_NE(presets, nullptr);
    // No presets.json was written beforehand, so the built-in presets are what the hook must load.
    EXPECT_EQ(**presets->lock(), store::builtin_presets());
    auto db = shell_.app().state<store::Db>();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(*db->database_path(), data() / "kelvarin.db");
}

TEST_F(SetupHook, ArchivesLeftInFlightShowAsInterrupted)
{
    previous_run_left({
        {"a", "verifying", R"({"id":"a","state":"verifying","projectId":"p"})"},
        {"b", "done", R"({"id":"b","state":"done","projectId":"p"})"},
    });
    ASSERT_OK(run_setup_hook(shell_.app()));
    // The state changes in both the column and the JSON, and the message is appended; the finished
    // attempt keeps its exact text.
    EXPECT_EQ(attempts(), (std::vector<std::string>{
                              R"(a|interrupted|{"id":"a","state":"interrupted","projectId":"p","message":"上次运行中断，归档结果未确认"})",
                              R"(b|done|{"id":"b","state":"done","projectId":"p"})",
                          }));
}

// A damaged snapshot costs only its own attempt: start-up goes on, the other attempt in flight
// is repaired, and the damaged row stays exactly as it was stored.
TEST_F(SetupHook, AnUnreadableArchiveSnapshotIsLeftAsStoredAndStartUpGoesOn)
{
    // Only a is repairable: b is valid JSON whose id disagrees with its row, and c is cut off
    // mid-object.
    previous_run_left({
        {"a", "copying", R"({"id":"a","state":"copying"})"},
        {"b", "writingMhl", R"({"id":"not-b","state":"writingMhl"})"},
        {"c", "verifying", R"({"id":"c","state":)"},
    });
    ASSERT_OK(run_setup_hook(shell_.app()));
    EXPECT_NE(shell_.app().state<store::Db>(), nullptr);
    EXPECT_EQ(attempts(), (std::vector<std::string>{
                              R"(a|interrupted|{"id":"a","state":"interrupted","message":"上次运行中断，归档结果未确认"})",
                              R"(b|writingMhl|{"id":"not-b","state":"writingMhl"})",
                              R"(c|verifying|{"id":"c","state":)",
                          }));
}

}  // namespace
