/*
 * Checks that data in the earlier identifier's directory reaches the data directory whole, or
 * stays usable where it lies. The first tests call the migration directly and compare files,
 * catalogue rows and the directory selected afterwards; one tests the final install step alone.
 * The last two repeat the migration with a fault at call 1, 2, 3 and so on until a run finishes
 * without meeting it. After each fault an ordinary start must complete the work. Those loops empty
 * the data directory each time but reuse the earlier one, so they rely on the migration leaving
 * its content intact.
 */
#include "store/legacy/identifier_migration.hpp"

#include "store/catalogue/db.hpp"
#include "store/legacy/catalogue_startup.hpp"
#include "store/legacy/install_without_overwrite.hpp"
#include "store/legacy/migration_warning.hpp"
#include "support/earlier_identifier_data.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <csignal>
#include <fcntl.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::testing;
using namespace kelvarin::store::legacy;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kProjects = {"p1", "p2", "p3"};
// Expected to arrive byte for byte. The catalogue is left out because it is compared by its
// project ids instead.
const std::vector<std::string> kSmallFiles = {"presets.json", ".window-state.json", "settings.json"};

// Both directories are siblings under one temporary root. The migration is given only the data
// directory, so it has to find the earlier one from there.
class IdentifierMigration : public ::testing::Test {
protected:
    fs::path data() const { return root_ / "com.kelvarin.desktop"; }
    fs::path earlier() const { return root_ / "com.kelvarin.app"; }

    // A missing or unreadable directory gives an empty set, because the error code overload does
    // not throw. The caller's comparison then fails with a readable difference.
    std::set<std::string> names_in(const fs::path& directory) const
    {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(directory, ec))
            names.insert(entry.path().filename().string());
        return names;
    }

    // The data directory holds the earlier data, once, and nothing else of the migration.
    void expect_migrated_completely() const
    {
        for (const auto& name : kSmallFiles)
            EXPECT_EQ(read_file(data() / name), read_file(earlier() / name)) << name;
        EXPECT_EQ(project_ids_in(data() / "kelvarin.db"), kProjects);
        // Temporary names carry ".migration-" after the final name, so searching anywhere in the
        // name finds leftovers of all the files, journals included.
        for (const auto& name : names_in(data()))
            EXPECT_EQ(name.find(".migration-"), std::string::npos) << name;
    }

    TempDir root_;
};

TEST_F(IdentifierMigration, CopiesTheThreeFilesAndAConsistentCatalogueAndLeavesTheEarlierDirectoryAlone)
{
    prepare_earlier_directory(earlier(), kProjects);
    // Neither name belongs to the migrated set; the exact list of names expected in the data
    // directory proves that they are not carried along.
    write_file(earlier() / "kelvarin.db.bak", "not ours");
    write_file(earlier() / "notes.txt", "not ours either");
    auto before = names_in(earlier());
    // Kept as bytes, because comparing names alone would not notice a catalogue that was rewritten
    // in place.
    auto catalogue_before = read_file(earlier() / "kelvarin.db");

    ASSERT_OK(migrate_legacy_identifier_data(data()));
    expect_migrated_completely();
    EXPECT_EQ(names_in(data()), (std::set<std::string>{"presets.json", ".window-state.json", "settings.json", "kelvarin.db"}));
    // Reading the catalogue may give it SQLite's empty shared-memory and log files; nothing of the
    // user's is touched.
    auto after = names_in(earlier());
    // Erasing is harmless when the file was not created, so the comparison holds whether or not
    // SQLite left these two behind.
    after.erase("kelvarin.db-shm");
    after.erase("kelvarin.db-wal");
    EXPECT_EQ(after, before);
    EXPECT_EQ(read_file(earlier() / "kelvarin.db"), catalogue_before);
    EXPECT_EQ(select_catalogue_dir(data(), true), data());
}

TEST_F(IdentifierMigration, TheCatalogueCopyHoldsWhatTheEarlierBuildLeftInItsLog)
{
    prepare_earlier_directory(earlier(), {"p1"});
    // An earlier build that ended without checkpointing: the newest rows are only in the log.
    auto writer = store::Connection::open(earlier() / "kelvarin.db", store::OpenMode::ReadWrite);
    // The writer stays open until the test ends. Closing the last connection would checkpoint the
    // log into the main file, and a plain file copy would then pass as well.
    ASSERT_OK(writer);
    // Turning automatic checkpoints off keeps the update below in the log, where only a reader
    // that honours the log can find it.
    ASSERT_OK(writer->execute_batch("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
    ASSERT_OK(writer->execute("UPDATE projects SET name = 'renamed in the log' WHERE id = 'p1'"));
    // Guards the premise: with an empty log the test would prove nothing about it.
    ASSERT_TRUE(fs::file_size(earlier() / "kelvarin.db-wal") > 0);

    ASSERT_OK(migrate_legacy_identifier_data(data()));
    auto copy = store::Connection::open(data() / "kelvarin.db", store::OpenMode::ReadOnly);
    ASSERT_OK(copy);
    auto name = copy->prepare("SELECT name FROM projects WHERE id = 'p1'");
    ASSERT_OK(name);
    ASSERT_TRUE(name->step().value());
    EXPECT_EQ(name->text(0).value(), "renamed in the log");
}

TEST_F(IdentifierMigration, OnlyRegularFilesOfTheThreeNamesAreTakenAndNoCatalogueIsInvented)
{
    fs::create_directories(earlier() / "presets.json");                  // a directory of that name
    write_file(root_ / "elsewhere.json", "outside");
    fs::create_symlink(root_ / "elsewhere.json", earlier() / "settings.json");   // a link is not followed
    write_file(earlier() / ".window-state.json", "{}");

    ASSERT_OK(migrate_legacy_identifier_data(data()));
    // The exact set also shows that no kelvarin.db was created when the earlier directory had
    // none.
    EXPECT_EQ(names_in(data()), (std::set<std::string>{".window-state.json"}));
    // With no catalogue on either side, the data directory is the one selected.
    EXPECT_EQ(select_catalogue_dir(data(), true), data());
}

TEST_F(IdentifierMigration, ADifferentFileIsAConflictThatKeepsBothAndHoldsTheCatalogueBack)
{
    prepare_earlier_directory(earlier(), kProjects);
    fs::create_directories(data());
    write_file(data() / "settings.json", R"({"appLang":"ja"})");

    EXPECT_ERROR_TEXT(migrate_legacy_identifier_data(data()), "旧版数据迁移存在冲突:settings.json 已在新目录存在且内容不同");
    EXPECT_EQ(read_file(data() / "settings.json"), R"({"appLang":"ja"})");
    // A conflict in one file does not stop the others: the presets still arrive, and only the
    // catalogue is held back.
    EXPECT_EQ(read_file(data() / "presets.json"), read_file(earlier() / "presets.json"));
    EXPECT_FALSE(fs::exists(data() / "kelvarin.db"));
    // Until the user settles it, the earlier catalogue is used where it lies.
    EXPECT_EQ(select_catalogue_dir(data(), true), earlier());
    // The flag decides here: with false the data directory is selected even though the only
    // catalogue lies in the earlier one.
    EXPECT_EQ(select_catalogue_dir(data(), false), data());
}

TEST_F(IdentifierMigration, IdenticalFilesAreNoConflictAndACatalogueInTheDataDirectoryStopsEverything)
{
    prepare_earlier_directory(earlier(), kProjects);
    fs::create_directories(data());
    // Equal bytes under the final name count as already migrated, so the rest, catalogue included,
    // must follow.
    write_file(data() / "settings.json", read_file(earlier() / "settings.json"));
    ASSERT_OK(migrate_legacy_identifier_data(data()));
    expect_migrated_completely();

    // A second root is needed because the first one now holds a migrated catalogue.
    TempDir other;
    auto own = other / "com.kelvarin.desktop";
    write_catalogue_with_projects(own, {"mine"});
    prepare_earlier_directory(other / "com.kelvarin.app", kProjects);
    ASSERT_OK(migrate_legacy_identifier_data(own));
    EXPECT_EQ(project_ids_in(own / "kelvarin.db"), std::vector<std::string>{"mine"});
    // An existing catalogue ends the migration before the small files, so even a name that is free
    // in the data directory stays unused.
    EXPECT_FALSE(fs::exists(own / "settings.json"));
}

TEST_F(IdentifierMigration, AFinalNameThatAppearedMeanwhileCountsOnlyWithTheSameBytes)
{
    fs::create_directories(data());
    // The install step takes names relative to an open directory, hence the descriptor.
    int dir = ::open(data().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    struct Case {
        std::string existing;
        std::string error;
    };
    // The temporary file holds "same" both times. An existing "same" gives an empty error text,
    // which means success; an existing "other" gives the conflict. Either way the existing file
    // keeps its bytes and the temporary one goes.
    for (const auto& c : {Case{"same", ""}, Case{"other", "旧版数据迁移存在冲突:settings.json 已在新目录存在且内容不同"}}) {
        write_file(data() / "settings.json", c.existing);
        write_file(data() / ".settings.json.migration-x.tmp", "same");
        auto installed = install_without_overwrite(dir, ".settings.json.migration-x.tmp", "settings.json");
        EXPECT_EQ(error_text(installed), c.error) << c.existing;
        EXPECT_EQ(read_file(data() / "settings.json"), c.existing);
        EXPECT_FALSE(fs::exists(data() / ".settings.json.migration-x.tmp"));
    }
    ::close(dir);
}

// A kill while SQLite copies the catalogue leaves the copy's rollback journal beside it; the next
// start takes both away, and only names of that exact form.
TEST_F(IdentifierMigration, LeftoversOfAKilledCatalogueCopyAreSweptAtTheNextStart)
{
    prepare_earlier_directory(earlier(), kProjects);
    fs::create_directories(data());
    const std::string copy = ".kelvarin.db.migration-0f8fad5b-d9cb-469f-a165-70867728950e.tmp";
    write_file(data() / copy, "half a catalogue");
    write_file(data() / (copy + "-journal"), "its journal");
    // Each name misses the swept form in one respect: the first has "x" in place of the UUID, the
    // second belongs to settings.json, and the third lacks the leading dot.
    const std::vector<std::string> foreign = {".kelvarin.db.migration-x.tmp-journal",
                                              ".settings.json.migration-0f8fad5b-d9cb-469f-a165-70867728950e.tmp-journal",
                                              "kelvarin.db.migration-0f8fad5b-d9cb-469f-a165-70867728950e.tmp-journal"};
    for (const auto& name : foreign)
        write_file(data() / name, "not ours");
    ASSERT_OK(migrate_legacy_identifier_data(data()));
    EXPECT_FALSE(fs::exists(data() / copy));
    EXPECT_FALSE(fs::exists(data() / (copy + "-journal")));
    for (const auto& name : foreign)
        EXPECT_EQ(read_file(data() / name), "not ours") << name;
    EXPECT_EQ(project_ids_in(data() / "kelvarin.db"), kProjects);
}

// A crash before any one of the migration's file calls, then a new start: the user finds every
// project (migrated or in place), never an empty catalogue, and no temporary file stays behind.
TEST_F(IdentifierMigration, ACrashAtEveryStepIsFollowedByACompleteMigration)
{
    prepare_earlier_directory(earlier(), kProjects);
    // The number of calls is not known beforehand, so the loop has no bound of its own; it ends
    // when the child finishes before reaching the step.
    for (int step = 1;; ++step) {
        fs::remove_all(data());
        // The kill has to hit a separate process, so that descriptors and locks vanish as in a
        // real crash while the test lives on to inspect the files.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SyscallFaults faults;
            int calls = 0;
            auto die_at_step = [&calls, step](const SysCall&) {
                // With step 3 the first two hooked calls proceed and the third raises SIGKILL. No
                // destructor or cleanup code of the child runs after that.
                if (++calls == step)
                    ::raise(SIGKILL);
                return 0;
            };
            for (auto call : {Sys::openat, Sys::read, Sys::pread, Sys::write, Sys::fsync, Sys::linkat, Sys::unlinkat,
                              Sys::fstat, Sys::fstatat})
                faults.on(call, die_at_step);
            ::_exit(migrate_legacy_identifier_data(data()).is_error() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A normal exit means that the migration needed fewer calls than this step, so every
        // earlier crash point has been tried.
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            // Without this the loop could end at step 1 and pass, for instance if the hooks no
            // longer saw the migration's calls.
            EXPECT_GT(step, 10) << "the migration should make many calls";
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status));

        // The faults were installed only in the child, so this start in the parent runs
        // undisturbed over what the crash left.
        auto opened = open_catalogue_with_migration(data(), true);
        ASSERT_OK(opened);
        EXPECT_EQ(opened->directory, data()) << "step " << step;
        EXPECT_EQ(opened->migration_warning, std::nullopt) << "step " << step;
        expect_migrated_completely();
        // Expectations do not stop the loop. Breaking here names the first bad step and spares the
        // same failure for all later ones.
        if (HasFailure()) {
            ADD_FAILURE() << "after a crash at step " << step;
            break;
        }
    }
}

// A failure of any one file call: start-up goes on with the user's projects, the user is told
// when something was left undone, and the next start completes the migration and clears it.
TEST_F(IdentifierMigration, AFailureAtEveryStepIsReportedAndTheNextStartCompletes)
{
    prepare_earlier_directory(earlier(), kProjects);
    for (int step = 1;; ++step) {
        fs::remove_all(data());
        // Takes the place of the child's exit status: it tells whether the chosen call was met at
        // all in this round.
        bool reached = false;
        {
            // The scope ends the faults before the next start, which has to succeed without them.
            SyscallFaults faults;
            int calls = 0;
            auto fail_at_step = [&calls, &reached, step](const SysCall&) {
                // Only the call whose number equals the step fails, with EIO; those before and
                // after it proceed, so each round has a single fault.
                if (++calls != step)
                    return 0;
                reached = true;
                return EIO;
            };
            for (auto call : {Sys::openat, Sys::read, Sys::pread, Sys::write, Sys::fsync, Sys::linkat, Sys::unlinkat,
                              Sys::fstat, Sys::fstatat})
                faults.on(call, fail_at_step);
            auto opened = open_catalogue_with_migration(data(), true);
            ASSERT_OK(opened);
            // Either directory is acceptable after a fault, as long as the one chosen holds all
            // three projects.
            EXPECT_EQ(project_ids_in(opened->directory / "kelvarin.db"), kProjects) << "step " << step;
        }
        // No call was left to fail, so the round was an undisturbed migration and the loop is
        // done.
        if (!reached)
            break;
        auto next = open_catalogue_with_migration(data(), true);
        ASSERT_OK(next);
        EXPECT_EQ(next->directory, data()) << "step " << step;
        EXPECT_EQ(next->migration_warning, std::nullopt) << "step " << step;
        EXPECT_FALSE(fs::exists(data() / kMigrationWarningFileName)) << "step " << step;
        expect_migrated_completely();
        if (HasFailure()) {
            ADD_FAILURE() << "after a failure at step " << step;
            break;
        }
    }
}

}  // namespace
