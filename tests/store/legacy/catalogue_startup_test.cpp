#include "store/legacy/catalogue_startup.hpp"

#include "models/preset.hpp"
#include "shell/window/window_state.hpp"
#include "store/legacy/brought_over_files.hpp"
#include "store/legacy/migration_warning.hpp"
#include "store/presets/builtin_presets.hpp"
#include "store/presets/presets.hpp"
#include "support/earlier_identifier_data.hpp"
#include "support/test_support.hpp"

#include <map>

using namespace kelvarin;
using namespace kelvarin::testing;
using namespace kelvarin::store::legacy;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kEarlierProjects = {"p1", "p2"};
const std::string kSettingsConflictText = "旧版数据迁移存在冲突:settings.json 已在新目录存在且内容不同";

class CatalogueStartup : public ::testing::Test {
protected:
    fs::path data() const { return root_ / "com.kelvarin.desktop"; }
    fs::path earlier() const { return root_ / "com.kelvarin.app"; }

    // The files the migration compares, as they are in `directory`.
    std::map<std::string, std::string> compared_files_in(const fs::path& directory) const
    {
        std::map<std::string, std::string> files;
        for (const char* name : {"presets.json", ".window-state.json", "settings.json"})
            files[name] = read_file(directory / name);
        return files;
    }

    // What the program does while it runs on the opened catalogue: it loads the presets (which
    // writes them back with the built-ins), the user saves one, and the window's frame is kept.
    void use_the_program(const OpenedCatalogue& opened, const std::string& saved_id)
    {
        auto presets = store::PresetStore::load(opened.presets_directory, opened.presets_read_only
                                                                             ? store::PresetStore::WriteBack::Never
                                                                             : store::PresetStore::WriteBack::WhenChanged);
        ASSERT_OK(presets);
        auto list = store::builtin_presets();
        auto mine = store::builtin_photo();
        mine.id = saved_id;
        mine.builtin = false;
        list.push_back(mine);
        ASSERT_OK((*presets)->persist(list));
        shell::WindowStateFile window(data());
        ASSERT_OK(window.write("main", {.width = 1280, .height = 720, .x = 40, .y = 30}));
    }

    TempDir root_;
};

// A conflict the user settles by hand must be the last one: the presets the program saved and the
// window frame it kept in the meantime are its own, and the next start brings the catalogue.
TEST_F(CatalogueStartup, AConflictSettledByHandIsFollowedByACompleteMigration)
{
    prepare_earlier_directory(earlier(), kEarlierProjects);
    fs::create_directories(data());
    write_file(data() / "settings.json", R"({"appLang":"ja"})");
    const auto earlier_files = compared_files_in(earlier());

    auto first = open_catalogue_with_migration(data(), true);
    ASSERT_OK(first);
    EXPECT_EQ(first->migration_warning, kSettingsConflictText);
    EXPECT_EQ(first->directory, earlier());
    EXPECT_EQ(first->presets_directory, data()) << "the earlier presets were brought over";
    EXPECT_FALSE(first->presets_read_only);
    EXPECT_EQ(read_file(data() / "presets.json"), read_file(earlier() / "presets.json"));
    use_the_program(*first, "saved-meanwhile");
    first = AppError::other("closed");   // the program ends: its catalogue connection too
    EXPECT_EQ(compared_files_in(earlier()), earlier_files) << "nothing the migration compares changed there";

    fs::remove(data() / "settings.json");   // the user keeps the earlier settings
    auto second = open_catalogue_with_migration(data(), true);
    ASSERT_OK(second);
    EXPECT_EQ(second->migration_warning, std::nullopt);
    EXPECT_EQ(second->directory, data());
    EXPECT_EQ(second->presets_directory, data());
    EXPECT_EQ(project_ids_in(data() / "kelvarin.db"), kEarlierProjects);
    EXPECT_NE(read_file(data() / "presets.json").find("saved-meanwhile"), std::string::npos);
    EXPECT_EQ(shell::WindowStateFile(data()).read("main")->width, 1280);
    EXPECT_EQ(read_file(data() / "settings.json"), read_file(earlier() / "settings.json"));
    EXPECT_FALSE(fs::exists(data() / kMigrationWarningFileName));
    EXPECT_FALSE(fs::exists(data() / kBroughtOverFileName)) << "a finished migration keeps no record";
}

// Only what was brought over is the program's own: an earlier file that changed since holds
// something the data directory never got, and presets still waiting in the earlier directory
// are only read, so the program cannot change what the migration has yet to compare.
TEST_F(CatalogueStartup, AnEarlierFileThatChangedAfterItWasBroughtOverIsAConflictAgain)
{
    prepare_earlier_directory(earlier(), kEarlierProjects);
    fs::create_directories(data());
    write_file(data() / "settings.json", R"({"appLang":"ja"})");
    auto first = open_catalogue_with_migration(data(), true);
    ASSERT_OK(first);
    use_the_program(*first, "saved-meanwhile");
    first = AppError::other("closed");

    // The earlier build ran once more (never beside this one) and saved a preset of its own.
    write_file(earlier() / "presets.json", "[]");
    fs::remove(data() / "settings.json");
    auto second = open_catalogue_with_migration(data(), true);
    ASSERT_OK(second);
    EXPECT_EQ(second->migration_warning, "旧版数据迁移存在冲突:presets.json 已在新目录存在且内容不同");
    EXPECT_EQ(second->directory, earlier());
    EXPECT_EQ(second->presets_directory, earlier());
    EXPECT_TRUE(second->presets_read_only);
    EXPECT_FALSE(fs::exists(data() / "kelvarin.db"));
    EXPECT_NE(read_file(data() / "presets.json").find("saved-meanwhile"), std::string::npos) << "nothing replaced";
    // The window frame the program kept is no conflict: the earlier one has not changed.
    EXPECT_EQ(shell::WindowStateFile(data()).read("main")->width, 1280);

    auto store = store::PresetStore::load(second->presets_directory, store::PresetStore::WriteBack::Never);
    ASSERT_OK(store);
    EXPECT_TRUE((*store)->persist(store::builtin_presets()).is_error());
    EXPECT_EQ(read_file(earlier() / "presets.json"), "[]");
}

}  // namespace
