/*
 * Checks the JSON settings stores and the saved window frames against real files in a temporary
 * directory. A registry maps a plain file name to one shared store, and a store loads its file,
 * changes values in memory, and writes them on save or, with auto-save on, on every successful
 * set. Several tests load or read the file again through a new object, so that they prove what
 * reached the disk and not just what memory holds.
 */
#include "shell/plugins/key_value_store.hpp"

#include "shell/window/window_state.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

using namespace kelvarin;
using namespace kelvarin::shell;
using kelvarin::core::OrderedJson;
using kelvarin::testing::read_file;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;

namespace {

TEST(StoreRegistry, OneStorePerFileSharedByEveryUser)
{
    TempDir dir;
    StoreRegistry registry(dir.path());
    auto page = registry.open("settings.json");
    ASSERT_OK(page);
    (*page)->enable_auto_save();
    ASSERT_OK((*page)->set("appLang", "ja"));
    // The back end reads the value the page set, from the same store, without a reload.
    auto back_end = registry.find("settings.json");
    ASSERT_TRUE(back_end);
    EXPECT_EQ(back_end->get("appLang"), OrderedJson("ja"));
    // Comparing pointers proves both users hold the same store, where equal values could also come
    // from two copies.
    EXPECT_EQ(back_end.get(), page->get());
    // No save was called, so the text can only be there because auto-save wrote it during set.
    EXPECT_NE(read_file(dir / "settings.json").find("\"appLang\": \"ja\""), std::string::npos);
}

TEST(StoreRegistry, RefusesNamesThatAreNotPlainFileNames)
{
    TempDir dir;
    StoreRegistry registry(dir.path());
    // Covers an empty name, a parent path, a subdirectory, a leading dot, an absolute path and a
    // space.
    for (std::string_view name : {"", "../settings.json", "a/b.json", ".hidden", "/etc/passwd", "set tings.json"})
        EXPECT_TRUE(registry.open(name).is_error()) << name;
    EXPECT_OK(registry.open("settings-2_b.json"));
}

TEST(KeyValueStore, DefaultsFillMissingKeysAndResetRestoresThem)
{
    TempDir dir;
    auto store = KeyValueStore::load(dir / "settings.json");
    ASSERT_OK(store);
    auto& s = **store;
    s.set_defaults({{"app", {{"verify", "full"}}}});
    // A default already given for a key wins over a later one, so this call changes nothing.
    s.set_defaults({{"app", "ignored"}});
    EXPECT_EQ(s.get("app"), OrderedJson({{"verify", "full"}}));
    EXPECT_FALSE(s.get("appLang").has_value());
    ASSERT_OK(s.set("app", {{"verify", "none"}}));
    ASSERT_OK(s.set("appLang", "en"));
    EXPECT_EQ(s.length(), 2u);
    // Reset drops appLang, which has no default, and puts app back from "none" to "full", leaving
    // one entry.
    ASSERT_OK(s.reset());
    EXPECT_EQ(s.entries(), OrderedJson({{"app", {{"verify", "full"}}}}));
    ASSERT_OK(s.set("x", 1));
    // The result tells whether the key was there, so a second removal succeeds but yields false.
    EXPECT_EQ(*s.remove("x"), true);
    EXPECT_EQ(*s.remove("x"), false);
}

TEST(KeyValueStore, ADamagedFileIsRefusedAndLeftAsItWas)
{
    TempDir dir;
    // A truncated object, a root that is not an object, and a duplicate key. The last two are
    // refused although they are complete JSON text.
    for (std::string_view damaged : {"{\"app\": ", "[1, 2]", "{\"a\": 1, \"a\": 2}"}) {
        write_file(dir / "settings.json", damaged);
        EXPECT_TRUE(KeyValueStore::load(dir / "settings.json").is_error()) << damaged;
        EXPECT_EQ(read_file(dir / "settings.json"), damaged);
    }
}

TEST(KeyValueStore, SavesOnlyWhenAskedUnlessAutoSaving)
{
    TempDir dir;
    write_file(dir / "settings.json", R"({"kept": true})");
    auto store = KeyValueStore::load(dir / "settings.json");
    ASSERT_OK(store);
    ASSERT_OK((*store)->set("appLang", "en"));
    // Without auto-save, set touches memory only and the file keeps its exact bytes.
    EXPECT_EQ(read_file(dir / "settings.json"), R"({"kept": true})");
    ASSERT_OK((*store)->reload());
    EXPECT_FALSE((*store)->has("appLang")) << "reload drops unsaved changes";
    // Set again because the reload discarded the first value. This time save writes it, next to
    // the key that was already in the file.
    ASSERT_OK((*store)->set("appLang", "en"));
    ASSERT_OK((*store)->save());
    // Parsed before comparing, so the layout that save chooses does not matter.
    auto saved = core::parse_json_strict(read_file(dir / "settings.json"));
    ASSERT_OK(saved);
    EXPECT_EQ(*saved, core::Json::parse(R"({"kept": true, "appLang": "en"})"));
}

TEST(WindowStateFile, KeepsEachWindowsFrame)
{
    TempDir dir;
    WindowStateFile file(dir.path());
    EXPECT_FALSE(file.read("main").has_value());
    WindowState main{1400, 900, 20, 40, false, true, true, false};
    WindowState other{800, 600, 0, 0, true, false, true, true};
    ASSERT_OK(file.write("main", main));
    ASSERT_OK(file.write("other", other));
    // A new object has to read the frame from disk. Finding main there also shows that writing
    // other did not replace it.
    auto read = WindowStateFile(dir.path()).read("main");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->width, 1400);
    EXPECT_EQ(read->y, 40);
    EXPECT_TRUE(read->visible);
    EXPECT_TRUE(WindowStateFile(dir.path()).read("other")->fullscreen);

    write_file(dir / ".window-state.json", "{broken");
    // The same object returned a frame for neither window before, but it did write both, so an
    // empty answer shows that read goes to the file each time.
    EXPECT_FALSE(file.read("main").has_value()) << "a damaged file reads as no saved state";
}

// What the store would refuse to load is refused when it is set, with nothing changed in memory
// or in the file, so the program never locks itself out of its own settings.
TEST(KeyValueStore, RefusesAValueItCouldNotReadBackAndChangesNothing)
{
    TempDir dir;
    write_file(dir / "settings.json", R"({"appLang": "en"})");
    auto store = KeyValueStore::load(dir / "settings.json");
    ASSERT_OK(store);
    (*store)->enable_auto_save();
    const auto before = read_file(dir / "settings.json");

    // Wraps the number 1 in 130 nested arrays. The value is tiny, so it is refused for its depth
    // and not its size.
    OrderedJson deep = 1;
    for (int i = 0; i < 130; ++i)
        deep = OrderedJson::array({deep});
    struct Case { const char* what; OrderedJson value; const char* message_start; };
    // Only the start of each message is compared, since the one for depth goes on with a cause
    // after its colon. The first value is 17 MiB, over the 16 MiB limit by itself.
    const Case cases[] = {
        {"too large", std::string(17 * 1024 * 1024, 'x'), "设置文件将超过 16 MiB 的上限，未保存"},
        {"too deep", deep, "设置文件将无法再次读取，未保存："},
    };
    for (const auto& c : cases) {
        auto set = (*store)->set("app", c.value);
        ASSERT_TRUE(set.is_error()) << c.what;
        EXPECT_TRUE(set.error().message().starts_with(c.message_start)) << c.what << ": " << set.error().message();
        EXPECT_FALSE((*store)->has("app")) << c.what;
        EXPECT_EQ(read_file(dir / "settings.json"), before) << c.what;
    }
    // After two refusals the store still accepts and auto-saves a value within the limits, and a
    // fresh load reads it back.
    ASSERT_OK((*store)->set("app", std::string(1024, 'x')));
    auto reloaded = KeyValueStore::load(dir / "settings.json");
    ASSERT_OK(reloaded);
    EXPECT_EQ((*reloaded)->get("app"), OrderedJson(std::string(1024, 'x')));
}

}  // namespace
