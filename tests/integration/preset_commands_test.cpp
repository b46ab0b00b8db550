/*
 * Runs the real program on a temporary directory and checks its preset commands from both sides:
 * the answers that come back over the bridge, and the `presets.json` left on disk. Both are read
 * by the same preset list reader, so they compare like with like. A test that needs a particular
 * file on disk lays it down before constructing `ProgramProcess`, because start-up decides what
 * becomes of that file. The tests that get a launch address end with SIGTERM and expect status 0;
 * the one whose start-up must fail waits for the exit instead.
 */
#include "models/preset.hpp"
#include "store/presets/builtin_presets.hpp"
#include "support/bridge_client.hpp"
#include "support/program_process.hpp"
#include "support/test_support.hpp"

#include <csignal>

using namespace kelvarin;
using namespace kelvarin::testing;
using kelvarin::core::Json;

namespace {


// Turns the answer back into text so that the models' own reader parses it. An unreadable answer
// records a failure and yields an empty list, so the caller's comparison still runs.
std::vector<models::Preset> presets_in(const Json& answer)
{
    auto read = models::read_preset_list_text(answer.dump());
    EXPECT_OK(read);
    return read.is_error() ? std::vector<models::Preset>{} : read.release_value();
}

// Reads the file afresh on each call and keeps its order, so comparing the result checks the order
// of the presets as well as which ones are there.
std::vector<std::string> ids_on_disk(const ProgramProcess& program)
{
    auto saved = models::read_preset_list_text(read_file(program.data_directory() / "presets.json"));
    EXPECT_OK(saved);
    std::vector<std::string> ids;
    // The loop below dereferences `saved`, which holds no list after a failed read.
    if (saved.is_error())
        return ids;
    for (const auto& preset : *saved)
        ids.push_back(preset.id);
    return ids;
}

// The empty id leaves the program to assign one on saving. Each call builds a new value, so a test
// can spoil one field without touching another's copy.
Json user_preset_json()
{
    return Json::parse(R"({
        "id": "", "name": "纪录片", "names": {"en": "Documentary"}, "kind": "custom", "builtin": false,
        "rootTemplate": "{日期}_{项目名}", "defaultSlots": ["主机"],
        "tree": [{"name": "素材", "children": [{"name": "{机位}", "placeholder": true,
                  "ingest": {"media": ["video"], "rollSubfolder": true}}]}]
    })");
}

TEST(PresetCommandsOverTheBridge, SaveListDuplicateAndDeleteChangePresetsJson)
{
    TempDir root;
    ProgramProcess program(root.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);
    const std::vector<std::string> builtin_ids = {"builtin-video", "builtin-photo", "builtin-hybrid"};

    auto listed = page.invoke("list_presets");
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(presets_in(listed.body), store::builtin_presets());
    // Nothing has been saved yet, so the program itself must have written the built-ins to the
    // file, in this order.
    EXPECT_EQ(ids_on_disk(program), builtin_ids);
    EXPECT_TRUE(page.invoke("presets_set_aside").body.is_null());

    auto saved = page.invoke("save_preset", {{"preset", user_preset_json()}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    std::string saved_id = saved.body["id"];
    // The program chooses the id, so only its length can be foretold; later steps use the value it
    // answered.
    EXPECT_EQ(saved_id.size(), 36u);
    EXPECT_EQ(saved.body["tree"][0]["children"][0]["ingest"], Json::parse(R"({"media":["video"],"rollSubfolder":true})"));
    // `expected` follows the file step by step: a new preset goes to the end, after the built-ins.
    auto expected = builtin_ids;
    expected.push_back(saved_id);
    EXPECT_EQ(ids_on_disk(program), expected);

    auto duplicated = page.invoke("duplicate_preset", {{"id", saved_id}});
    ASSERT_EQ(duplicated.status, 200) << duplicated.body;
    // The copy's default name and its English name each get a suffix in their own language.
    EXPECT_EQ(duplicated.body["name"], "纪录片 副本");
    EXPECT_EQ(duplicated.body["names"], Json::parse(R"({"en":"Documentary Copy"})"));
    expected.push_back(duplicated.body["id"]);
    EXPECT_EQ(ids_on_disk(program), expected);

    auto deleted = page.invoke("delete_preset", {{"id", saved_id}});
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_TRUE(deleted.body.is_null());
    // Index 3 is the saved preset, after built-ins 0 to 2. The duplicate moves from 4 to 3, which
    // leaves the four presets listed below.
    expected.erase(expected.begin() + 3);
    EXPECT_EQ(ids_on_disk(program), expected);
    EXPECT_EQ(presets_in(page.invoke("list_presets").body).size(), 4u);

    EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
}

// Refusals come in two shapes: an object with a `code` when a readable request breaks a rule, and
// a bare string when the arguments themselves cannot be read.
TEST(PresetCommandsOverTheBridge, RefusalsArriveAsErrorObjectsOrArgumentTexts)
{
    TempDir root;
    ProgramProcess program(root.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);
    // Taken before the first refused command, so the comparison at the end covers all five
    // refusals.
    auto file_before = read_file(program.data_directory() / "presets.json");

    auto builtin = page.invoke("delete_preset", {{"id", "builtin-photo"}});
    EXPECT_EQ(builtin.status, 400);
    EXPECT_EQ(builtin.body, Json::parse(R"({"code":"builtinNotDeletable","message":"内置预设不可删除"})"));

    auto missing = page.invoke("duplicate_preset", {{"id", "nope"}});
    EXPECT_EQ(missing.body, Json::parse(R"({"code":"presetNotFound","message":"预设不存在"})"));

    auto bad_name = user_preset_json();
    // The `?` makes the name invalid. The details count folders from one, so `tree[0]` is reported
    // as 目录 1.
    bad_name["tree"][0]["name"] = "素材?";
    auto invalid = page.invoke("save_preset", {{"preset", bad_name}});
    EXPECT_EQ(invalid.status, 400);
    EXPECT_EQ(invalid.body["code"], "invalidPresetPath");
    EXPECT_EQ(invalid.body["details"], "目录 1 默认名称含有路径分隔符、控制字符或系统保留字符");

    auto capitalised = user_preset_json();
    // Kinds are matched by exact case: `Video` is unknown although `video` is accepted.
    capitalised["kind"] = "Video";
    auto unreadable = page.invoke("save_preset", {{"preset", capitalised}});
    EXPECT_EQ(unreadable.status, 400);
    EXPECT_EQ(unreadable.body, "invalid args `preset` for command `save_preset`: unknown variant `Video`, expected one "
                               "of `video`, `photo`, `hybrid`, `custom`");

    auto without = page.invoke("save_preset");
    EXPECT_EQ(without.body, "invalid args `preset` for command `save_preset`: command save_preset missing required key preset");

    EXPECT_EQ(read_file(program.data_directory() / "presets.json"), file_before);
    EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
}

TEST(PresetCommandsOverTheBridge, ADamagedPresetsFileIsPutAsideAndTheProgramStartsWithTheBuiltIns)
{
    TempDir root;
    auto data_directory = root / "data" / "com.kelvarin.desktop";
    std::filesystem::create_directories(data_directory);
    // The text breaks off inside its first object, so it is not valid JSON.
    const std::string damaged = R"([{"id":"mine","name":"我的",)";
    write_file(data_directory / "presets.json", damaged);

    ProgramProcess program(root.path());
    auto address = program.wait_for_launch_address();
    ASSERT_FALSE(address.empty()) << program.errors();
    BridgeSession page(address);
    auto listed = page.invoke("list_presets");
    ASSERT_EQ(listed.status, 200);
    // Just the three built-ins: the entry `mine` is not salvaged from the damaged text.
    EXPECT_EQ(listed.body.size(), 3u);

    std::vector<std::filesystem::path> kept;
    // The rest of the new file name is not known here, so the file is found by its prefix.
    for (const auto& entry : std::filesystem::directory_iterator(data_directory)) {
        if (entry.path().filename().string().starts_with("presets-unreadable-"))
            kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), damaged);
    EXPECT_NE(program.output().find(kept[0].filename().string()), std::string::npos) << program.output();
    // The page is told where the file went and why, so the user learns it from the window.
    auto notice = page.invoke("presets_set_aside");
    ASSERT_EQ(notice.status, 200);
    // The notice carries the full path, while the program's output is searched for the file name
    // alone.
    EXPECT_EQ(notice.body["file"], kept[0].string());
    EXPECT_FALSE(notice.body["reason"].get<std::string>().empty());
    EXPECT_EQ(program.stop(SIGTERM), 0) << program.errors();
}

// What cannot be read is not known to be unusable: nothing is put aside, and start-up stops with
// the reason (a directory in the file's place fails the read even for root).
TEST(PresetCommandsOverTheBridge, APresetsFileThatCannotBeReadStopsStartUpAndStaysWhereItIs)
{
    TempDir root;
    auto data_directory = root / "data" / "com.kelvarin.desktop";
    std::filesystem::create_directories(data_directory / "presets.json");
    // A file inside the directory shows later that it was left with its contents, not emptied or
    // made anew.
    write_file(data_directory / "presets.json" / "inside", "kept");

    ProgramProcess program(root.path());
    // No signal is sent: the program has to exit by itself, with a status other than 0.
    EXPECT_NE(program.wait(), 0) << program.output();
    EXPECT_NE((program.output() + program.errors()).find("预设文件无法读取，原文件已保留：预设文件不是安全的普通文件"),
              std::string::npos)
        << program.errors();
    EXPECT_EQ(read_file(data_directory / "presets.json" / "inside"), "kept");
    for (const auto& entry : std::filesystem::directory_iterator(data_directory))
        EXPECT_FALSE(entry.path().filename().string().starts_with("presets-unreadable-")) << entry.path();
}

}  // namespace
