/*
 * Exercises listing, saving, duplicating and deleting presets against a store loaded from a
 * temporary directory. Loading supplies three built-ins, and user presets follow them in the order
 * they were added. Tests run a command, then compare its result, the list held in memory and the
 * list parsed back from the file. After a successful change the two lists must agree, and after a
 * refusal or a failed write the list must be what it was before. One helper breaks the store's
 * lock on purpose, to show which checks run before the lock is taken.
 */
#include "commands/preset/preset.hpp"

#include "core/encoding/uuid.hpp"
#include "store/presets/builtin_presets.hpp"
#include "support/test_support.hpp"

#include <stdexcept>

using namespace kelvarin;
using namespace kelvarin::models;
using namespace kelvarin::store;
using kelvarin::testing::read_file;
using kelvarin::testing::TempDir;

namespace {

// Starts from the built-in video preset, so the tree and template are valid, and clears the
// builtin flag, which save would refuse. An empty id asks save to generate one.
Preset user_preset(std::string id, std::string name)
{
    auto preset = builtin_video();
    preset.id = std::move(id);
    preset.name = std::move(name);
    preset.names = LocalizedNames{{"en", "Mine"}};
    preset.builtin = false;
    preset.kind = PresetKind::Custom;
    return preset;
}

std::vector<std::string> ids(const std::vector<Preset>& presets)
{
    std::vector<std::string> result;
    for (const auto& preset : presets)
        result.push_back(preset.id);
    return result;
}

class PresetCommands : public ::testing::Test {
protected:
    // Loading sits here and not in a constructor because ASSERT_OK needs a void function to return
    // from. The load must also leave a file behind, since one test reads it before anything is
    // saved.
    void SetUp() override
    {
        auto loaded = PresetStore::load(dir_.path());
        ASSERT_OK(loaded);
        store_ = loaded.release_value();
    }

    // Takes the value without checking for an error, so after poison() the tests call the command
    // directly.
    std::vector<Preset> list() { return commands::list_presets(*store_).release_value(); }
    std::vector<Preset> on_disk() { return read_preset_list_text(read_file(store_->path())).release_value(); }

    // On failure the error is recorded and an empty preset returned, so the calling test carries
    // on.
    Preset saved(Preset preset)
    {
        auto result = commands::save_preset(*store_, std::move(preset));
        EXPECT_OK(result);
        return result.is_error() ? Preset{} : result.release_value();
    }

    // The exception has to be thrown while the lock is held: unwinding then destroys the guard,
    // and later attempts to lock answer an internal error. The catch keeps the exception from
    // ending the test.
    void poison()
    {
        try {
            auto held = store_->lock().release_value();
            throw std::runtime_error("a holder dies half-way");
        } catch (const std::runtime_error&) {
        }
    }

    TempDir dir_;
    std::unique_ptr<PresetStore> store_;
};

TEST_F(PresetCommands, ListAnswersTheBuiltInsFirst)
{
    EXPECT_EQ(ids(list()), (std::vector<std::string>{"builtin-video", "builtin-photo", "builtin-hybrid"}));
}

TEST_F(PresetCommands, SaveWithoutIdGivesAFreshIdentifierAndAppends)
{
    auto first = saved(user_preset("", "第一"));
    // 32 hexadecimal digits and 4 hyphens make 36 characters.
    ASSERT_EQ(first.id.size(), 36u);
    auto parsed = core::Uuid::parse(first.id);
    ASSERT_OK(parsed);
    EXPECT_EQ(parsed->version(), 4);
    EXPECT_EQ(parsed->hyphenated(), first.id);   // lower case, hyphenated

    auto second = saved(user_preset("", "第二"));
    EXPECT_NE(second.id, first.id);
    auto expected = std::vector<std::string>{"builtin-video", "builtin-photo", "builtin-hybrid", first.id, second.id};
    EXPECT_EQ(ids(list()), expected);
    EXPECT_EQ(list(), on_disk());
    // Index 3 is the first place after the three built-ins.
    EXPECT_EQ(list()[3], first);
}

TEST_F(PresetCommands, SaveReplacesAUserPresetInPlaceAndAppendsAnUnknownId)
{
    auto a = saved(user_preset("", "甲"));
    auto b = saved(user_preset("", "乙"));
    auto changed_a = a;
    changed_a.name = "甲（改）";
    changed_a.tree.pop_back();
    // The id is unchanged, so save replaces the whole preset, tree included, and a keeps its place
    // before b.
    EXPECT_EQ(saved(changed_a), changed_a);
    // An id that is not in the list is kept as given, not replaced by a generated one, and the
    // preset goes to the end.
    auto chosen = saved(user_preset("my-own-id", "自定 ID"));
    EXPECT_EQ(chosen.id, "my-own-id");

    auto now = list();
    EXPECT_EQ(ids(now), (std::vector<std::string>{"builtin-video", "builtin-photo", "builtin-hybrid", a.id, b.id,
                                                   "my-own-id"}));
    EXPECT_EQ(now[3], changed_a);
    EXPECT_EQ(now, on_disk());
}

// One refused save: the preset, the expected error code and message, and a label that is printed
// when a check fails.
struct SaveRefusal {
    const char* what;
    Preset preset;
    const char* code;
    const char* message;
};

TEST_F(PresetCommands, SaveRefusesBuiltInsBeforeCheckingNamesAndChangesNothing)
{
    auto builtin_flag = user_preset("u", "标记为内置");
    builtin_flag.builtin = true;
    auto builtin_id = user_preset("builtin-photo", "借用 ID");
    // This preset is wrong twice, being built in and having a colon in a folder name. The expected
    // code is the built-in one, which fixes the order of the two checks.
    auto broken_builtin = builtin_hybrid();
    broken_builtin.tree[0].name = "a:b";
    // The emptied name sits at tree index 1, child index 0. The message counts from one, so it
    // speaks of folder 2 and folder 1, and it names the language "en".
    auto broken_user = user_preset("", "坏名字");
    (*broken_user.tree[1].children)[0].names->at("en") = "";

    const SaveRefusal cases[] = {
        {"builtin flag", builtin_flag, "builtinNotEditable", "内置预设不可修改"},
        {"builtin id", builtin_id, "builtinNotEditable", "内置预设不可修改"},
        {"broken built-in", broken_builtin, "builtinNotEditable", "内置预设不可修改"},
        {"broken user preset", broken_user, "invalidPresetPath", "预设路径不安全:目录 2 / 目录 1 en 名称不能为空"},
    };
    // The raw text is compared, so a refused save that rewrote the file in another layout would
    // show up too.
    const auto file_before = read_file(store_->path());
    for (const auto& c : cases) {
        auto result = commands::save_preset(*store_, c.preset);
        ASSERT_TRUE(result.is_error()) << c.what;
        EXPECT_EQ(result.error().code(), c.code) << c.what;
        EXPECT_EQ(result.error().message(), c.message) << c.what;
        EXPECT_EQ(list(), builtin_presets()) << c.what;
        EXPECT_EQ(read_file(store_->path()), file_before) << c.what;
    }
}

TEST_F(PresetCommands, APoisonedStoreAnswersTheInternalErrorAfterTheChecksThatComeFirst)
{
    auto broken_user = user_preset("", "坏名字");
    broken_user.root_template = "{项目名}.";
    poison();

    // Save checks for built-ins and for unsafe paths before it locks, so those two refusals still
    // appear; a valid preset gets as far as the lock. Duplicate and delete lock first, so an
    // unknown id and a built-in id both answer the internal error.
    EXPECT_ERROR_TEXT(commands::list_presets(*store_), "内部状态错误");
    EXPECT_ERROR_TEXT(commands::save_preset(*store_, builtin_video()), "内置预设不可修改");
    EXPECT_ERROR_TEXT(commands::save_preset(*store_, broken_user), "预设路径不安全:根目录模板不能以句点结尾");
    EXPECT_ERROR_TEXT(commands::save_preset(*store_, user_preset("", "好")), "内部状态错误");
    EXPECT_ERROR_TEXT(commands::duplicate_preset(*store_, "no-such-id"), "内部状态错误");
    EXPECT_ERROR_TEXT(commands::delete_preset(*store_, "builtin-video"), "内部状态错误");
}

TEST_F(PresetCommands, DuplicateMakesAUserCopyWithMarkedNames)
{
    auto copy = commands::duplicate_preset(*store_, "builtin-hybrid");
    ASSERT_OK(copy);
    auto hybrid = builtin_hybrid();
    EXPECT_FALSE(copy->builtin);
    EXPECT_EQ(copy->id.size(), 36u);
    EXPECT_EQ(copy->name, "混合项目 副本");
    // The default and zh-TW names gain " 副本", the English one " Copy" and the Japanese one " コピー".
    EXPECT_EQ(copy->names, (LocalizedNames{{"zh-TW", "混合專案 副本"}, {"en", "Hybrid Project Copy"},
                                           {"ja", "ハイブリッド コピー"}}));
    EXPECT_EQ(copy->kind, hybrid.kind);
    EXPECT_EQ(copy->root_template, hybrid.root_template);
    EXPECT_EQ(copy->default_slots, hybrid.default_slots);
    EXPECT_EQ(copy->tree, hybrid.tree);
    EXPECT_EQ(list().back(), *copy);

    auto user = saved(user_preset("", "我的"));
    user.names = LocalizedNames{{"fr", "Le mien"}, {"ja", "私の"}};
    saved(user);
    // The inner call makes "我的 副本" and the outer one marks it again, so marks pile up. French has
    // no mark of its own and takes the one of the default name.
    auto copy_of_copy = commands::duplicate_preset(*store_, commands::duplicate_preset(*store_, user.id)->id);
    ASSERT_OK(copy_of_copy);
    EXPECT_EQ(copy_of_copy->name, "我的 副本 副本");
    EXPECT_EQ(copy_of_copy->names, (LocalizedNames{{"fr", "Le mien 副本 副本"}, {"ja", "私の コピー コピー"}}));
    // Three built-ins, the hybrid copy, the user preset and its two copies make seven; the second
    // save of the user preset replaced the first.
    EXPECT_EQ(list().size(), 7u);
    EXPECT_EQ(list(), on_disk());
}

TEST_F(PresetCommands, DuplicateChecksTheNamesOfTheCopy)
{
    // A load keeps saved presets as they read, names unchecked; their copies are checked.
    auto odd = user_preset("odd", "奇怪");
    odd.tree[0].name = "bad|name";
    auto with_odd = builtin_presets();
    // The file is written directly because save would refuse this name. The built-ins come first
    // in it, so the loaded list can be compared with with_odd as a whole.
    with_odd.push_back(odd);
    kelvarin::testing::write_file(store_->path(), to_pretty_json(with_odd));
    store_ = PresetStore::load(dir_.path()).release_value();

    auto copy = commands::duplicate_preset(*store_, "odd");
    ASSERT_TRUE(copy.is_error());
    EXPECT_EQ(copy.error().code(), "invalidPresetPath");
    EXPECT_EQ(copy.error().message(), "预设路径不安全:目录 1 默认名称含有路径分隔符、控制字符或系统保留字符");
    EXPECT_EQ(list(), with_odd);
}

TEST_F(PresetCommands, DeleteRemovesAUserPresetAndRefusesBuiltIns)
{
    auto a = saved(user_preset("", "甲"));
    auto b = saved(user_preset("", "乙"));
    auto c = saved(user_preset("", "丙"));
    ASSERT_OK(commands::delete_preset(*store_, b.id));
    EXPECT_EQ(ids(list()), (std::vector<std::string>{"builtin-video", "builtin-photo", "builtin-hybrid", a.id, c.id}));
    EXPECT_EQ(list(), on_disk());

    for (auto id : {"builtin-video", "builtin-photo", "builtin-hybrid"}) {
        auto refused = commands::delete_preset(*store_, id);
        ASSERT_TRUE(refused.is_error()) << id;
        EXPECT_EQ(refused.error().code(), "builtinNotDeletable");
        EXPECT_EQ(refused.error().message(), "内置预设不可删除");
    }
    // The id existed a moment ago, so a second delete finds nothing.
    EXPECT_ERROR_TEXT(commands::delete_preset(*store_, b.id), "预设不存在");
    // Ids are matched by exact case, so the upper-case spelling is unknown rather than a built-in.
    EXPECT_ERROR_TEXT(commands::duplicate_preset(*store_, "BUILTIN-VIDEO"), "预设不存在");
    EXPECT_EQ(list().size(), 5u);
}

TEST_F(PresetCommands, AFailedWriteLeavesTheListAsItWas)
{
    // Duplicate and delete need an existing user preset here; otherwise they would fail at the
    // lookup and never reach the write.
    auto kept = saved(user_preset("", "保留"));
    const auto before = list();
    // A directory where the file should be: the atomic replace refuses to put a file over it.
    std::filesystem::remove(store_->path());
    std::filesystem::create_directory(store_->path());

    auto save = commands::save_preset(*store_, user_preset("", "新"));
    ASSERT_TRUE(save.is_error());
    EXPECT_EQ(save.error().message(), "预设路径不安全:预设文件已存在同名非文件路径");
    EXPECT_TRUE(commands::duplicate_preset(*store_, kept.id).is_error());
    EXPECT_TRUE(commands::delete_preset(*store_, kept.id).is_error());
    // The three failed commands must not leave their change in memory, or the list would differ
    // from what a later load can read.
    EXPECT_EQ(list(), before);
    EXPECT_TRUE(std::filesystem::is_directory(store_->path()));
}

}  // namespace
