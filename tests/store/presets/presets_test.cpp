/*
 * Runs PresetStore against a presets.json in a temporary directory and checks the list in memory
 * together with the bytes on disk. A load reads the file, puts the program's built-ins first, and
 * writes the result back when the content changed, unless write-back is turned off. Content that
 * cannot be used is moved aside and replaced by the built-ins, while read errors, a directory or a
 * symbolic link stop the load. Later tests cover lookups, locking, saving and the limits on file
 * and tree size. Failures of the system are produced by swapping in a table of system calls for
 * the length of one load.
 */
#include "store/presets/presets.hpp"

#include "platform/syscalls.hpp"
#include "store/presets/builtin_presets.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::models;
using namespace kelvarin::store;
using kelvarin::testing::read_file;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;

namespace {

// Starts from the built-in photo preset to get a realistic folder tree, then removes what marks it
// as built-in. The translated names are reset too, so the given name stands alone.
Preset user_preset(std::string id, std::string name)
{
    auto preset = builtin_photo();
    preset.id = std::move(id);
    preset.name = std::move(name);
    preset.builtin = false;
    preset.names.reset();
    return preset;
}

// Gives the order the store keeps: the program's built-ins, then the user presets in the order
// given.
std::vector<Preset> builtins_then(std::vector<Preset> users)
{
    auto list = builtin_presets();
    list.insert(list.end(), users.begin(), users.end());
    return list;
}

// Copies the list while the lock is held, so callers can compare it after the lock is gone. A
// failed lock is recorded as a test failure and gives an empty list.
std::vector<Preset> listed(PresetStore& store)
{
    auto lock = store.lock();
    EXPECT_OK(lock);
    return lock.is_error() ? std::vector<Preset>{} : **lock;
}

// Replacing a file by renaming another over it changes the inode, and writing in place changes the
// modification time, so the pair reveals either kind of rewrite.
struct FileIdentity {
    ino_t inode;
    timespec modified;
};

FileIdentity identity_of(const std::filesystem::path& path)
{
    struct stat st {};
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value. After a failure the zeroed structure is returned.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_mtim};
}

// Backdates the file so that any rewrite, however quick, shows in its modification time.
void backdate(const std::filesystem::path& path)
{
    timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bool has_temporary_files(const std::filesystem::path& directory)
{
    // Looks for the marker anywhere in the name, and just in this directory, not below it.
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().find(".kvtmp-") != std::string::npos)
            return true;
    }
    return false;
}

class PresetStoreTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir_ / "presets.json"; }

    Result<std::unique_ptr<PresetStore>> load() { return PresetStore::load(dir_.path()); }

    // GoogleTest builds a new fixture for each test, so every test starts with its own empty
    // directory.
    TempDir dir_;
};

TEST_F(PresetStoreTest, WithoutAFileWritesTheBuiltInsPrettyPrinted)
{
    auto store = load();
    ASSERT_OK(store);
    EXPECT_EQ(listed(**store), builtin_presets());
    auto golden = read_file(std::filesystem::path(KELVARIN_TEST_FIXTURES) / "builtin_presets.json");
    golden.pop_back();   // the fixture ends in a line break; the file does not
    EXPECT_EQ(read_file(file()), golden);
    EXPECT_EQ((*store)->path(), file());
}

TEST_F(PresetStoreTest, AnUnchangedFileIsNotRewritten)
{
    auto saved = builtins_then({user_preset("u1", "第一"), user_preset("u2", "第二")});
    // The second layout shows that the decision to write rests on the parsed content: compact text
    // with stray white space around it must survive byte for byte.
    const std::string layouts[] = {
        to_pretty_json(saved),
        "\n\t " + to_compact_json(saved) + " \r\n",   // same content, other layout
    };
    for (const auto& text : layouts) {
        write_file(file(), text);
        // Must come before the identity is taken, otherwise the comparison after the load would
        // see the backdating itself.
        backdate(file());
        auto before = identity_of(file());

        auto store = load();
        ASSERT_OK(store);
        EXPECT_EQ(listed(**store), saved);
        auto after = identity_of(file());
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
        EXPECT_EQ(read_file(file()), text);
    }
}

// A borrowed directory (the earlier build's, used in place until its data is migrated) is only
// read: a file the load would normalise, or no file at all, stays exactly as it was.
TEST_F(PresetStoreTest, ABorrowedDirectoryIsNeverWrittenByTheLoad)
{
    // A default load would add the built-ins to such a file and write it back, so unchanged bytes
    // here really come from WriteBack::Never.
    const std::string without_builtins = to_pretty_json({user_preset("u", "用户")});
    write_file(file(), without_builtins);
    backdate(file());
    const auto before = identity_of(file());
    auto store = PresetStore::load(dir_.path(), PresetStore::WriteBack::Never);
    ASSERT_OK(store);
    EXPECT_EQ(listed(**store), builtins_then({user_preset("u", "用户")}));
    EXPECT_EQ(read_file(file()), without_builtins);
    EXPECT_EQ(identity_of(file()).modified.tv_sec, before.modified.tv_sec);

    // Saving into it is refused with why: the migration would see a file it never copied.
    EXPECT_ERROR_TEXT((*store)->persist(builtin_presets()),
                      "旧版数据尚未迁移完成，预设暂时只能查看；请先按窗口中的迁移提示处理冲突并重新启动程序");
    EXPECT_EQ(read_file(file()), without_builtins);

    std::filesystem::remove(file());
    // With no file present the load still succeeds, but it must not create one.
    ASSERT_OK(PresetStore::load(dir_.path(), PresetStore::WriteBack::Never));
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// One file content and the list expected from it. The same list is expected on disk afterwards,
// because the load writes its result back.
struct RewriteCase {
    const char* what;
    std::vector<Preset> saved;
    std::vector<Preset> listed;
};

TEST_F(PresetStoreTest, TheProgramsBuiltInsComeFirstAndTheFileFollowsTheList)
{
    auto older_video = builtin_video();
    // Differs from the program's video preset in name and in its last folder, so the test can tell
    // whether the saved copy or the program's own is used.
    older_video.name = "视频";
    older_video.tree.pop_back();
    auto claims_builtin = user_preset("mine", "自称内置");
    // Marked built-in under an identifier that is not one; the next preset is the reverse, a
    // built-in identifier without the mark. Both are dropped from the list.
    claims_builtin.builtin = true;
    auto borrows_builtin_id = user_preset(std::string(kBuiltinPhotoId), "借用内置 ID");
    auto a = user_preset("a", "甲");
    auto b = user_preset("b", "乙");

    // Built-ins found in the file are discarded wherever they stand and replaced by the program's
    // own. User presets keep their relative order, as {b, a} shows, and two with the same
    // identifier are both kept.
    const RewriteCase cases[] = {
        {"older built-ins", {older_video, builtin_photo(), builtin_hybrid(), a, b}, builtins_then({a, b})},
        {"only user presets", {b, a}, builtins_then({b, a})},
        {"built-ins after user presets", {a, builtin_video(), builtin_photo(), builtin_hybrid()}, builtins_then({a})},
        {"claims to be built-in", builtins_then({a, claims_builtin, b}), builtins_then({a, b})},
        {"borrows a built-in id", builtins_then({borrows_builtin_id, a}), builtins_then({a})},
        {"empty array", {}, builtin_presets()},
        {"two user presets with one id", {a, a}, builtins_then({a, a})},
    };
    for (const auto& c : cases) {
        write_file(file(), to_pretty_json(c.saved));
        auto store = load();
        ASSERT_OK(store);
        EXPECT_EQ(listed(**store), c.listed) << c.what;
        EXPECT_EQ(read_file(file()), to_pretty_json(c.listed)) << c.what;
    }
}

TEST_F(PresetStoreTest, SavedPresetsAreTakenAsTheyReadWithoutNameChecks)
{
    auto odd = user_preset("odd", "奇怪");
    odd.tree[0].name = "a/b";   // refused when saved, but a load keeps what the file holds
    write_file(file(), to_pretty_json(builtins_then({odd})));
    auto store = load();
    ASSERT_OK(store);
    EXPECT_EQ(listed(**store).back(), odd);
}

// One damaged file and the start of the reason the load must report. The message is a borrowed
// pointer, so the string behind it has to outlive the cases.
struct DamagedCase {
    const char* what;
    std::string bytes;
    const char* message_start;
};

// The files a load put aside, by name.
std::vector<std::filesystem::path> set_aside_files(const std::filesystem::path& directory)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().starts_with("presets-unreadable-"))
            found.push_back(entry.path());
    }
    // Directory iteration has no defined order, so sorting makes the result repeatable.
    std::ranges::sort(found);
    return found;
}

TEST_F(PresetStoreTest, ADamagedFileIsPutAsideWholeAndTheBuiltInsAreUsed)
{
    const std::string parse = "预设文件无法解析，原文件已保留，请检查 presets.json：";
    const std::string good = to_pretty_json(builtin_presets());
    // The first case swaps the closing bracket for ",]", and the second appends another array to a
    // complete one. Text that is not UTF-8 counts as unreadable rather than unparsable, hence its
    // different message.
    const DamagedCase cases[] = {
        {"trailing comma", good.substr(0, good.size() - 1) + ",]", parse.c_str()},
        {"second value", good + " []", parse.c_str()},
        {"empty file", "", parse.c_str()},
        {"object at the top", "{}", parse.c_str()},
        {"a preset that does not read", R"([{"id":"x"}])", parse.c_str()},
        {"repeated key", R"([{"id":"x","id":"y"}])", parse.c_str()},
        {"not UTF-8", "[\"\xff\"]", "预设文件无法读取，原文件已保留："},
    };
    for (const auto& c : cases) {
        write_file(file(), c.bytes);
        const auto before = identity_of(file());
        auto store = load();
        ASSERT_OK(store);
        EXPECT_EQ(listed(**store), builtin_presets()) << c.what;
        // The load has already written the built-ins under the usual name, so the next start finds
        // a good file.
        EXPECT_EQ(read_file(file()), good) << c.what;

        const auto kept = set_aside_files(dir_.path());
        ASSERT_EQ(kept.size(), 1u) << c.what;
        EXPECT_EQ(read_file(kept[0]), c.bytes) << c.what;
        EXPECT_EQ(identity_of(kept[0]).inode, before.inode) << c.what << ": the user's own file is kept, not a copy";
        ASSERT_TRUE((*store)->set_aside()) << c.what;
        EXPECT_EQ((*store)->set_aside()->file, kept[0]) << c.what;
        EXPECT_TRUE((*store)->set_aside()->reason.starts_with(c.message_start)) << c.what << ": "
                                                                                 << (*store)->set_aside()->reason;
        // Clears the way for the next case, which expects exactly one file put aside.
        std::filesystem::remove(kept[0]);
    }
}

TEST_F(PresetStoreTest, AFileTooLargeToReadIsPutAsideAndASecondOneGetsItsOwnName)
{
    // The second round overwrites the good file left by the first load. The first file put aside
    // stays in the directory, so the second needs a different name.
    for (int round = 0; round < 2; ++round) {
        write_file(file(), "[");
        // Extends the single bracket with zero bytes to one byte over the limit, without building
        // the content in memory.
        std::filesystem::resize_file(file(), kMaxPresetsFileBytes + 1);
        auto store = load();
        ASSERT_OK(store);
        EXPECT_EQ(listed(**store), builtin_presets());
        ASSERT_TRUE((*store)->set_aside());
        EXPECT_TRUE((*store)->set_aside()->reason.starts_with("预设文件无法读取，原文件已保留：")) << (*store)->set_aside()->reason;
    }
    const auto kept = set_aside_files(dir_.path());
    ASSERT_EQ(kept.size(), 2u);
    for (const auto& path : kept)
        EXPECT_EQ(std::filesystem::file_size(path), kMaxPresetsFileBytes + 1) << path;
}

TEST_F(PresetStoreTest, AFileThatCannotBePutAsideStopsTheLoadAndKeepsItsBytes)
{
    const std::string damaged = "[1,";
    write_file(file(), damaged);
    platform::SysCalls failing = platform::real_syscalls();
    // Makes the move fail while reading still works. The load must then give up rather than write
    // the built-ins over the only copy of the user's data.
    failing.renameat2 = [](int, const char*, int, const char*, unsigned) -> int {
        errno = EIO;
        return -1;
    };
    // Starts as an error so that it can be assigned inside the block. The replaced system calls
    // end with that block, and the checks below run on the real ones.
    Result<std::unique_ptr<PresetStore>> store = AppError::internal();
    {
        platform::ScopedSysCalls scoped(failing);
        store = load();
    }
    ASSERT_TRUE(store.is_error());
    EXPECT_TRUE(store.error().message().starts_with("预设文件无法解析，原文件已保留，请检查 presets.json："))
        << store.error().message();
    EXPECT_EQ(read_file(file()), damaged);
    EXPECT_TRUE(set_aside_files(dir_.path()).empty());
}

// A failed read says nothing about the content: the user's file stays where it is, and start-up
// stops with the reason, as it would for any other read error.
TEST_F(PresetStoreTest, AReadErrorStopsTheLoadAndLeavesTheFileInPlace)
{
    const std::string saved = to_pretty_json(builtins_then({user_preset("u", "用户")}));
    write_file(file(), saved);
    struct Case {
        const char* what;
        platform::SysCalls table;
        const char* details;
    };
    platform::SysCalls read_fails = platform::real_syscalls();
    read_fails.read = [](int, void*, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    // pread fails as well, so the case holds whichever of the two calls the reader makes.
    read_fails.pread = [](int, void*, size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    platform::SysCalls open_fails = platform::real_syscalls();
    open_fails.openat = [](int, const char*, int, mode_t) -> int {
        errno = EMFILE;
        return -1;
    };
    platform::SysCalls refused = platform::real_syscalls();
    refused.openat = [](int, const char*, int, mode_t) -> int {
        errno = EACCES;
        return -1;
    };
    // Each case names the system's text for its errno, which must reach the message so that the
    // cause can be told apart.
    const Case cases[] = {{"EIO on read", read_fails, "Input/output error"},
                          {"EMFILE on open", open_fails, "Too many open files"},
                          {"EACCES on open", refused, "Permission denied"}};
    for (const auto& c : cases) {
        Result<std::unique_ptr<PresetStore>> store = AppError::internal();
        {
            platform::ScopedSysCalls scoped(c.table);
            store = load();
        }
        ASSERT_TRUE(store.is_error()) << c.what;
        EXPECT_TRUE(store.error().message().starts_with("预设文件无法读取，原文件已保留：")) << store.error().message();
        EXPECT_NE(store.error().message().find(c.details), std::string::npos) << store.error().message();
        EXPECT_EQ(read_file(file()), saved) << c.what;
        EXPECT_TRUE(set_aside_files(dir_.path()).empty()) << c.what;
    }
    auto store = load();   // the next start reads it
    ASSERT_OK(store);
    EXPECT_FALSE((*store)->set_aside());
}

TEST_F(PresetStoreTest, ParseErrorsSayWhereInTheFile)
{
    auto bad = to_pretty_json(builtins_then({user_preset("u", "用户")}));
    // Searching from the end finds the user preset, which comes last and inherits its kind from
    // the photo preset. Old and new text are both 15 characters long, so nothing after them moves.
    auto kind = bad.rfind("\"kind\": \"photo\"");
    ASSERT_NE(kind, std::string::npos);
    bad.replace(kind, 15, "\"kind\": \"Photo\"");
    write_file(file(), bad);
    // Line numbers count from 1, so the line is the number of breaks before the match plus one.
    auto line = 1 + std::count(bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(kind), '\n');
    auto store = load();
    ASSERT_OK(store);
    ASSERT_TRUE((*store)->set_aside());
    EXPECT_EQ((*store)->set_aside()->reason,
              "预设文件无法解析，原文件已保留，请检查 presets.json：unknown variant `Photo`, expected one "
              "of `video`, `photo`, `hybrid`, `custom` at line " +
                  std::to_string(line) + " column 13");
}

TEST_F(PresetStoreTest, SomethingOtherThanAFileStopsTheLoadUntouched)
{
    std::filesystem::create_directory(file());
    auto as_directory = load();
    ASSERT_TRUE(as_directory.is_error());
    EXPECT_TRUE(as_directory.error().message().starts_with("预设文件无法读取，原文件已保留：")) << as_directory.error().message();
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    // The directory has to go before a symbolic link can take the same name.
    std::filesystem::remove(file());

    write_file(dir_ / "elsewhere.json", to_pretty_json(builtin_presets()));
    // The link leads to a perfectly readable preset file, so the refusal is about the link and not
    // the content. The link itself must stay in place.
    std::filesystem::create_symlink("elsewhere.json", file());
    EXPECT_ERROR_TEXT(load(), "预设文件无法读取，原文件已保留：预设文件不是安全的普通文件（" + file().string() +
                                  " 是符号链接，请换成普通文件）");
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
}

TEST_F(PresetStoreTest, AFailedWriteFailsTheLoadAndLeavesNoTemporaryFile)
{
    write_file(file(), to_pretty_json({user_preset("u", "用户")}));   // needs the built-ins added
    const auto original = read_file(file());

    platform::SysCalls failing = platform::real_syscalls();
    // Every write reports a full disk. The original must survive that, which requires the new text
    // to go to a separate file first, and that file must be cleaned up as well.
    failing.write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    Result<std::unique_ptr<PresetStore>> store = AppError::internal();
    {
        platform::ScopedSysCalls scoped(failing);
        store = load();
    }
    ASSERT_TRUE(store.is_error());
    EXPECT_EQ(store.error().code(), "io");
    EXPECT_EQ(read_file(file()), original);
    EXPECT_FALSE(has_temporary_files(dir_.path()));
}

TEST_F(PresetStoreTest, GetAnswersACopyOfTheFirstMatch)
{
    // Two presets share one identifier, which a load allows; the lookup answers with the one that
    // comes first in the list.
    auto first = user_preset("twin", "第一");
    auto second = user_preset("twin", "第二");
    write_file(file(), to_pretty_json(builtins_then({first, second})));
    auto store = load().release_value();

    EXPECT_EQ(*store->get("twin"), first);
    EXPECT_EQ(*store->get("missing"), std::nullopt);
    // Identifiers are compared with regard to case, and a missing one gives an empty optional
    // rather than an error.
    EXPECT_EQ(*store->get("Builtin-hybrid"), std::nullopt);

    auto hybrid = store->get("builtin-hybrid").release_value();
    ASSERT_TRUE(hybrid.has_value());
    // Emptying the returned tree must leave the store's own preset as it was.
    hybrid->tree.clear();
    EXPECT_EQ(*store->get("builtin-hybrid"), builtin_hybrid());
}

TEST_F(PresetStoreTest, APoisonedListAnswersTheInternalError)
{
    auto store = load().release_value();
    try {
        // The guard is destroyed while the exception unwinds, which marks the list as poisoned,
        // since its holder may have left it half changed. From then on both get and lock answer
        // with an error; an ordinary release has no such effect.
        auto lock = store->lock().release_value();
        throw std::runtime_error("a holder dies half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_ERROR_TEXT(store->get("builtin-video"), "内部状态错误");
    EXPECT_ERROR_TEXT(store->lock(), "内部状态错误");
}

TEST_F(PresetStoreTest, PersistWritesTheGivenListOnly)
{
    auto store = load().release_value();
    auto list = builtins_then({user_preset("n", "新")});
    ASSERT_OK(store->persist(list));
    EXPECT_EQ(read_file(file()), to_pretty_json(list));
    EXPECT_EQ(listed(*store), builtin_presets());   // swapping the list in is the caller's step
}

TEST_F(PresetStoreTest, AListTheNextStartCouldNotReadIsNeverWritten)
{
    auto store = load();
    ASSERT_OK(store);
    const auto before = read_file(file());
    // Presets with long names until the file would pass the reader's limit.
    auto big = user_preset("big", std::string(1 << 20, 'x'));
    // With the limit at 32 MiB this makes 33 presets with a name of 1 MiB each, so the names alone
    // exceed it.
    std::vector<Preset> users(kMaxPresetsFileBytes / (1 << 20) + 1, big);
    EXPECT_ERROR_TEXT((*store)->persist(builtins_then(users)), "预设文件将超过 32 MiB 的上限，未保存");
    EXPECT_EQ(read_file(file()), before);
    EXPECT_FALSE(has_temporary_files(dir_.path()));
    // A single such preset fits, so it is the size of the whole file that counts, and a refused
    // save does not block a later one.
    EXPECT_OK((*store)->persist(builtins_then({big})));
}

// A chain of `depth` folders, or `count` folders side by side.
Preset with_tree(std::size_t depth, std::size_t count)
{
    auto preset = user_preset("tree", "树");
    preset.tree.clear();
    auto folder = [](std::string name) {
        PresetNode node;
        node.name = std::move(name);
        return node;
    };
    for (std::size_t i = 0; i < count; ++i)
        preset.tree.push_back(folder("F" + std::to_string(i)));
    // Taken after all top-level folders are added, since a growing vector would move them and
    // leave the pointer dangling. The vectors below hold one folder each and do not grow.
    PresetNode* level = &preset.tree.front();
    for (std::size_t d = 1; d < depth; ++d) {
        level->children = std::vector<PresetNode>{folder("D" + std::to_string(d))};
        level = &level->children->front();
    }
    return preset;
}

TEST(PresetTreeSize, DeepOrLargeTreesAreRefused)
{
    struct Case { std::size_t depth; std::size_t count; bool accepted; };
    // Both limits are inclusive: 32 levels and 4096 folders pass, one more of either is refused.
    // The last case has 4096 folders at the top and one nested, 4097 in all, which shows that
    // nested folders count too.
    const Case cases[] = {
        {kMaxPresetTreeDepth, 1, true},
        {kMaxPresetTreeDepth + 1, 1, false},
        {1, kMaxPresetTreeNodes, true},
        {1, kMaxPresetTreeNodes + 1, false},
        {2, kMaxPresetTreeNodes, false},
    };
    for (const auto& c : cases) {
        auto checked = check_preset_tree_size(with_tree(c.depth, c.count));
        EXPECT_EQ(!checked.is_error(), c.accepted) << c.depth << " levels, " << c.count << " folders";
        if (checked.is_error()) {
            EXPECT_EQ(checked.error().message(), "预设目录树过大：最多 32 层、4096 个文件夹");
        }
    }
}

}  // namespace
