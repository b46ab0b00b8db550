/*
 * Runs catalogue starts against a temporary root that can hold a current and an earlier data
 * directory, then checks which catalogue was opened, which warning came back and whether the
 * warning file is still on disk. Cases seed the directories by hand and start through
 * open_catalogue_with_migration, often more than once. What one start records decides what the
 * next one shows, so the order of seeding and starting is part of what is tested.
 */
#include "store/legacy/migration_warning.hpp"

#include "store/legacy/catalogue_startup.hpp"
#include "support/earlier_identifier_data.hpp"
#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::testing;
using namespace kelvarin::store::legacy;
namespace fs = std::filesystem;

namespace {

class MigrationWarningFile : public ::testing::Test {
protected:
    fs::path data() const { return root_ / "com.kelvarin.desktop"; }
    fs::path earlier() const { return root_ / "com.kelvarin.app"; }
    fs::path warning_file() const { return data() / kMigrationWarningFileName; }

    // Makes one full start and drops the opened catalogue on return, so repeated calls act like
    // separate launches over the same directories. A failed start also yields nullopt, just as "no
    // warning" does; EXPECT_OK is what tells the two apart.
    std::optional<std::string> start(bool migrate = true)
    {
        auto opened = open_catalogue_with_migration(data(), migrate);
        EXPECT_OK(opened);
        return opened.is_error() ? std::nullopt : opened->migration_warning;
    }

    TempDir root_;
};

TEST_F(MigrationWarningFile, IsWrittenPrettyAndReadBack)
{
    // The fixture has not created data(), so the write must succeed with that directory absent.
    ASSERT_OK(write_migration_warning(data(), {"旧版数据迁移存在冲突:x", true}));
    EXPECT_EQ(read_file(warning_file()), "{\n  \"detail\": \"旧版数据迁移存在冲突:x\",\n  \"requiresManualRecovery\": true\n}");
    EXPECT_EQ(read_migration_warning(data()), (MigrationWarningRecord{"旧版数据迁移存在冲突:x", true}));
    ASSERT_OK(clear_migration_warning(data()));
    // The second clear finds no file and must still succeed.
    ASSERT_OK(clear_migration_warning(data()));
    EXPECT_EQ(read_migration_warning(data()), std::nullopt);
}

TEST_F(MigrationWarningFile, ARecordThatDoesNotParseIsTreatedAsAbsentAndLeftAlone)
{
    fs::create_directories(data());
    // Each text breaks one rule: fields missing, detail not a string, the flag missing, an array
    // instead of an object, no JSON, and a word after a complete object.
    for (const char* text : {"{}", R"({"detail": 1, "requiresManualRecovery": false})", R"({"detail": "x"})",
                             "[]", "not json", R"({"detail":"x","requiresManualRecovery":false} trailing)"}) {
        write_file(warning_file(), text);
        EXPECT_EQ(read_migration_warning(data()), std::nullopt) << text;
        // There is no earlier directory here, so the start has nothing to migrate and no reason to
        // replace the unreadable file.
        EXPECT_EQ(start(), std::nullopt) << text;
        EXPECT_EQ(read_file(warning_file()), text);
    }
    // An unknown key and trailing blanks are accepted, unlike the trailing word in the loop's last
    // text.
    write_file(warning_file(), R"({"detail":"x","requiresManualRecovery":false,"extra":[1]}  )");
    EXPECT_EQ(read_migration_warning(data()), (MigrationWarningRecord{"x", false}));
}

TEST_F(MigrationWarningFile, AConflictIsRecordedForGoodAndTheEarlierCatalogueIsUsedMeanwhile)
{
    prepare_earlier_directory(earlier(), {"p1"});
    fs::create_directories(data());
    // Collides with the settings.json of the earlier directory, whose content differs. One such
    // file is enough to hold back the whole migration.
    write_file(data() / "settings.json", "mine");
    const std::string conflict = "旧版数据迁移存在冲突:settings.json 已在新目录存在且内容不同";

    auto opened = open_catalogue_with_migration(data(), true);
    ASSERT_OK(opened);
    EXPECT_EQ(opened->directory, earlier());
    EXPECT_EQ(opened->migration_warning, conflict);
    EXPECT_EQ(read_migration_warning(data()), (MigrationWarningRecord{conflict, true}));
    EXPECT_EQ(read_file(data() / "settings.json"), "mine");

    // Resolved by hand: the next start migrates and, having brought the catalogue, clears it.
    fs::remove(data() / "settings.json");
    EXPECT_EQ(start(), std::nullopt);
    EXPECT_FALSE(fs::exists(warning_file()));
    EXPECT_EQ(project_ids_in(data() / "kelvarin.db"), std::vector<std::string>{"p1"});
}

TEST_F(MigrationWarningFile, SettlesByTheRecordOfThePreviousStart)
{
    struct Case {
        const char* name;
        std::optional<MigrationWarningRecord> previous;
        // False means the start itself has to make the catalogue in data(). That is what separates
        // a manual record that is cleared from one that is kept.
        bool catalogue_at_start;
        std::optional<std::string> shown;
        bool file_stays;
    };
    const Case cases[] = {
        {"no record", std::nullopt, false, std::nullopt, false},
        {"retryable record", MigrationWarningRecord{"earlier failure", false}, true, std::nullopt, false},
        {"manual record, catalogue made by this start", MigrationWarningRecord{"needs a hand", true}, false,
         std::nullopt, false},
        {"manual record, catalogue already there", MigrationWarningRecord{"needs a hand", true}, true,
         "needs a hand", true},
    };
    for (const auto& c : cases) {
        // The previous case's start left a catalogue in data(), which would turn every later case
        // into "catalogue already there".
        fs::remove_all(data());
        fs::create_directories(data());
        if (c.catalogue_at_start)
            write_catalogue_with_projects(data(), {});
        if (c.previous)
            ASSERT_OK(write_migration_warning(data(), *c.previous));
        EXPECT_EQ(start(), c.shown) << c.name;
        EXPECT_EQ(fs::exists(warning_file()), c.file_stays) << c.name;
    }
}

TEST_F(MigrationWarningFile, AnEarlierCatalogueThatCannotBeOpenedGivesANewOneAndALastingWarning)
{
    prepare_earlier_directory(earlier(), {});
    fs::remove(earlier() / "kelvarin.db");
    write_file(earlier() / "kelvarin.db", std::string(4096, 'x'));   // not a database
    // Taken before the start, so the comparison below shows that the failed migration left the
    // damaged file as it was.
    auto damaged = read_file(earlier() / "kelvarin.db");

    auto opened = open_catalogue_with_migration(data(), true);
    ASSERT_OK(opened);
    EXPECT_EQ(opened->directory, data());
    ASSERT_TRUE(opened->migration_warning);
    EXPECT_TRUE(opened->migration_warning->starts_with("数据库操作失败:")) << *opened->migration_warning;
    // Two failures are joined in one warning: first the migration's own, then, after the
    // full-width semicolon, the one from opening the old database.
    EXPECT_NE(opened->migration_warning->find(";旧数据库无法打开:数据库操作失败:"), std::string::npos)
        << *opened->migration_warning;
    EXPECT_EQ(read_file(earlier() / "kelvarin.db"), damaged);
    // The new catalogue stops later migrations, so the warning must stay until the user acts.
    auto detail = *opened->migration_warning;
    // Started twice because a warning that is used up by being shown would pass the first check
    // and fail the second.
    EXPECT_EQ(start(), detail);
    EXPECT_EQ(start(), detail);
}

TEST_F(MigrationWarningFile, OtherIdentifiersNeitherMigrateNorUseTheEarlierCatalogue)
{
    prepare_earlier_directory(earlier(), {"p1"});
    auto opened = open_catalogue_with_migration(data(), false);
    ASSERT_OK(opened);
    EXPECT_EQ(opened->directory, data());
    EXPECT_FALSE(fs::exists(data() / "settings.json"));
    // The earlier catalogue holds p1, so an empty list proves that data() got a new catalogue and
    // not a copy.
    EXPECT_EQ(project_ids_in(data() / "kelvarin.db"), std::vector<std::string>{});
}

}  // namespace
