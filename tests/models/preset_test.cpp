/*
 * Covers the JSON form of folder presets: reading from text or from a parsed value, writing
 * compact and indented text, equality, and lookup of localised folder names. Small builders create
 * trees of nodes, and read_ok turns text into a preset for the tests that expect success. A rule
 * that runs through the tests is that an absent optional field differs from one that is present
 * but empty or false. Readers working on text report line and column; the one taking a parsed
 * value gives the message alone.
 */
#include "models/preset.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::models;

namespace {

// A preset that uses every field, including the present-but-empty and present-but-false values
// that must survive a round trip as they are.
constexpr const char* kFullPreset = R"({
  "id": "p-1",
  "name": "婚礼",
  "names": {"en": "Wedding", "ja": "ウェディング", "zh-TW": "婚禮"},
  "kind": "custom",
  "builtin": false,
  "rootTemplate": "{日期}_{项目名}",
  "defaultSlots": ["A机", "无人机"],
  "tree": [
    {"name": "素材", "names": {}, "children": [
      {"name": "{机位}", "placeholder": true, "ingest": {"media": ["video", "photo", "video"], "rollSubfolder": false}},
      {"name": "录音", "placeholder": false, "ingest": {"media": []}}
    ]},
    {"name": "报告", "role": "reports", "children": []},
    {"name": "杂项", "role": "my own \"role\"\n"}
  ]
})";

// Sets the name alone, so names, role, children and the rest stay absent unless another builder
// adds them.
PresetNode folder(std::string name)
{
    PresetNode node;
    node.name = std::move(name);
    return node;
}

// Takes the node by value and returns the changed copy, so builders can be nested. An empty list
// still makes children present, which is not the same as never calling this.
PresetNode with_children(PresetNode node, std::vector<PresetNode> children)
{
    node.children = std::move(children);
    return node;
}

// Passing nullopt leaves the roll setting absent inside a present ingest block; false is stored as
// a real value.
PresetNode with_ingest(PresetNode node, std::vector<MediaKind> media, std::optional<bool> roll_subfolder)
{
    node.ingest = IngestSpec{std::move(media), roll_subfolder};
    return node;
}

PresetNode with_names(PresetNode node, LocalizedNames names)
{
    node.names = std::move(names);
    return node;
}

Preset preset_with_tree(std::vector<PresetNode> tree)
{
    Preset preset;
    preset.tree = std::move(tree);
    return preset;
}

// Records a failure and carries on with an empty preset, because a function that returns a value
// cannot use the asserting macros, which return nothing. Callers that index into the tree rely on
// the read having worked.
Preset read_ok(std::string_view text)
{
    auto r = read_preset_text(text);
    EXPECT_OK(r);
    return r.is_error() ? Preset{} : r.release_value();
}

// A round trip alone would also pass if reader and writer lost the same field, so the test goes on
// to check the values that were read.
TEST(PresetJson, RoundTripsThroughBothWriters)
{
    auto preset = read_ok(kFullPreset);
    EXPECT_EQ(read_ok(to_compact_json(preset)), preset);

    // Two equal presets show that the list form keeps both, though they share an id.
    auto list = std::vector<Preset>{preset, preset};
    auto back = read_preset_list_text(to_pretty_json(list));
    ASSERT_OK(back);
    EXPECT_EQ(*back, list);

    // What the fields held, so a reader that drops or invents values cannot pass by symmetry.
    const auto& footage = preset.tree[0];
    // Asserted before use, since the lines below dereference these optionals.
    ASSERT_TRUE(footage.names.has_value());
    EXPECT_TRUE(footage.names->empty());
    ASSERT_TRUE(footage.children.has_value());
    const auto& camera = (*footage.children)[0];
    EXPECT_EQ(camera.placeholder, true);
    // The repeated video entry is kept in place; the media list is not treated as a set.
    EXPECT_EQ(camera.ingest->media, (std::vector{MediaKind::Video, MediaKind::Photo, MediaKind::Video}));
    EXPECT_EQ(camera.ingest->roll_subfolder, false);
    // The second child gives an ingest block without a roll setting, which must read as absent and
    // not as false.
    EXPECT_EQ((*footage.children)[1].ingest->roll_subfolder, std::nullopt);
    // The second root folder writes an empty children array and the third leaves the key out; the
    // two must stay different after reading.
    EXPECT_EQ(preset.tree[1].children, std::vector<PresetNode>{});
    EXPECT_EQ(preset.tree[2].children, std::nullopt);
}

TEST(PresetJson, CompactFormHasTheFixedKeyOrderAndRawUtf8)
{
    Preset preset;
    preset.id = "x";
    preset.name = "照片";
    preset.kind = PresetKind::Photo;
    preset.root_template = "{项目名}";
    PresetNode node;
    node.name = "a\"b";
    node.role = "r";
    // An explicit false must appear in the output, while the preset's unset names must leave no
    // key.
    node.placeholder = false;
    node.ingest = IngestSpec{{MediaKind::Audio}, true};
    node.names = LocalizedNames{{"ja", "写真"}};
    node.children = std::vector<PresetNode>{};
    preset.tree.push_back(node);
    // Node keys come out as name, names, placeholder, role, ingest, children, whatever order the
    // fields were set in. The quote inside the name is escaped, but the Chinese and Japanese text
    // is written as it is, not as escape sequences.
    EXPECT_EQ(to_compact_json(preset),
              R"({"id":"x","name":"照片","kind":"photo","builtin":false,"rootTemplate":"{项目名}",)"
              R"("defaultSlots":[],"tree":[{"name":"a\"b","names":{"ja":"写真"},"placeholder":false,)"
              R"("role":"r","ingest":{"media":["audio"],"rollSubfolder":true},"children":[]}]})");
}

TEST(PresetJson, PrettyFormIndentsByTwoAndWritesEmptyContainersShort)
{
    Preset preset;
    preset.id = "x";
    preset.name = "n";
    // Present but empty, so the key is written with its braces on one line.
    preset.names = LocalizedNames{};
    preset.kind = PresetKind::Video;
    preset.builtin = true;
    preset.root_template = "t";
    preset.tree.push_back(with_children(folder("a"), {}));
    // Each level adds two spaces, and there is no newline after the closing bracket.
    EXPECT_EQ(to_pretty_json(std::vector{preset}),
              "[\n"
              "  {\n"
              "    \"id\": \"x\",\n"
              "    \"name\": \"n\",\n"
              "    \"names\": {},\n"
              "    \"kind\": \"video\",\n"
              "    \"builtin\": true,\n"
              "    \"rootTemplate\": \"t\",\n"
              "    \"defaultSlots\": [],\n"
              "    \"tree\": [\n"
              "      {\n"
              "        \"name\": \"a\",\n"
              "        \"children\": []\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "]");
}

TEST(PresetJson, UnknownKeysAreDroppedAndNullMeansAbsent)
{
    // Unknown keys sit at three depths: in the preset, in the node and in the ingest block. None
    // of them may stop the read.
    auto preset = read_ok(R"({"id":"1","name":"n","kind":"video","builtin":false,"rootTemplate":"t",
        "defaultSlots":[],"extra":{"deep":[1,2]},"names":null,
        "tree":[{"name":"a","colour":"red","role":null,"children":null,"placeholder":null,
                 "ingest":{"media":["audio"],"rollSubfolder":null,"note":1}}]})");
    EXPECT_EQ(preset.names, std::nullopt);
    EXPECT_EQ(preset.tree[0].role, std::nullopt);
    EXPECT_EQ(preset.tree[0].children, std::nullopt);
    // Writing does not bring the nulls back: an ingest block read with a null roll setting and an
    // extra note leaves only its media list.
    EXPECT_EQ(to_compact_json(preset),
              R"({"id":"1","name":"n","kind":"video","builtin":false,"rootTemplate":"t","defaultSlots":[],)"
              R"("tree":[{"name":"a","ingest":{"media":["audio"]}}]})");
}

struct PresetRefusalCase {
    // Names the row in failure output, as the JSON itself is long.
    const char* what;
    const char* json;
    const char* error;   // the reader's text, location included
};

// Columns count from 1 and point at the first character of the offending value. In the first row
// the text before the kind value fills 28 columns, so its opening quote is at 29. A missing field
// has no value to point at, so the start of the object that lacks it is given. The duplicate key
// message has no position.
TEST(PresetJson, RefusesWhatDoesNotReadAndSaysWhere)
{
    const PresetRefusalCase cases[] = {
        {"capitalised kind", R"({"id":"1","name":"n","kind":"Video","builtin":false,"rootTemplate":"t","defaultSlots":[],"tree":[]})",
         "unknown variant `Video`, expected one of `video`, `photo`, `hybrid`, `custom` at line 1 column 29"},
        {"no tree", R"({"id":"1","name":"n","kind":"video","builtin":false,"rootTemplate":"t","defaultSlots":[]})",
         "missing field `tree` at line 1 column 1"},
        {"null id", R"({"id":null,"name":"n","kind":"video","builtin":false,"rootTemplate":"t","defaultSlots":[],"tree":[]})",
         "invalid type: null, expected a string at line 1 column 7"},
        {"builtin as text", R"({"id":"1","name":"n","kind":"video","builtin":"no","rootTemplate":"t","defaultSlots":[],"tree":[]})",
         "invalid type: string \"no\", expected a boolean at line 1 column 47"},
        {"slot not text", R"({"id":"1","name":"n","kind":"video","builtin":false,"rootTemplate":"t","defaultSlots":["A",2],"tree":[]})",
         "invalid type: integer `2`, expected a string at line 1 column 92"},
        {"name of a language not text", R"({"id":"1","name":"n","names":{"en":1},"kind":"video","builtin":false,"rootTemplate":"t","defaultSlots":[],"tree":[]})",
         "invalid type: integer `1`, expected a string at line 1 column 36"},
        {"preset not an object", R"([])", "invalid type: sequence, expected struct Preset at line 1 column 1"},
        {"duplicate key", R"({"id":"1","id":"2"})", "duplicate field `id`"},
    };
    for (const auto& c : cases) {
        auto r = read_preset_text(c.json);
        ASSERT_TRUE(r.is_error()) << c.what;
        EXPECT_EQ(r.error().code(), "json") << c.what;
        EXPECT_EQ(r.error().details(), c.error) << c.what;
    }
}

TEST(PresetJson, ErrorsDeepInTheTreePointAtTheirLine)
{
    const PresetRefusalCase cases[] = {
        {"node without name",
         "[{\"id\":\"1\",\"name\":\"n\",\"kind\":\"video\",\"builtin\":false,\"rootTemplate\":\"t\",\"defaultSlots\":[],\n"
         "  \"tree\":[{\"name\":\"a\",\"children\":[\n"
         "    {\"name\":\"b\"},\n"
         "    {\"role\":\"x\"}]}]}]",
         "missing field `name` at line 4 column 5"},
        {"ingest without media",
         "[{\"id\":\"1\",\"name\":\"n\",\"kind\":\"video\",\"builtin\":false,\"rootTemplate\":\"t\",\"defaultSlots\":[],\n"
         "  \"tree\":[{\"name\":\"a\",\"ingest\":{\"rollSubfolder\":true}}]}]",
         "missing field `media` at line 2 column 32"},
        {"capitalised media kind",
         "[{\"id\":\"1\",\"name\":\"n\",\"kind\":\"video\",\"builtin\":false,\"rootTemplate\":\"t\",\"defaultSlots\":[],\n"
         "  \"tree\":[{\"name\":\"a\",\"ingest\":{\"media\":[\"video\",\n"
         "      \"Photo\"]}}]}]",
         "unknown variant `Photo`, expected one of `video`, `photo`, `audio` at line 3 column 7"},
        {"placeholder as text",
         "[{\"id\":\"1\",\"name\":\"n\",\"kind\":\"video\",\"builtin\":false,\"rootTemplate\":\"t\",\"defaultSlots\":[],\n"
         "  \"tree\":[{\"name\":\"a\\\"\",\"placeholder\":\"yes\"}]}]",
         "invalid type: string \"yes\", expected a boolean at line 2 column 39"},
    };
    for (const auto& c : cases) {
        auto r = read_preset_list_text(c.json);
        ASSERT_TRUE(r.is_error()) << c.what;
        EXPECT_EQ(r.error().details(), c.error) << c.what;
    }
}

TEST(PresetJson, ReaderFromAParsedValueAppliesTheSameRules)
{
    auto value = kelvarin::core::Json::parse(kFullPreset);
    auto from_value = read_preset(value);
    ASSERT_OK(from_value);
    EXPECT_EQ(*from_value, read_ok(kFullPreset));

    // Changes one deeply nested entry of a value that has just been accepted, so the refusal can
    // only come from this edit.
    value["tree"][0]["children"][0]["ingest"]["media"][0] = "Video";
    auto refused = read_preset(value);
    ASSERT_TRUE(refused.is_error());
    // The same wording as the text reader gives, but without a position, since a parsed value no
    // longer knows where it stood.
    EXPECT_EQ(refused.error().details(), "unknown variant `Video`, expected one of `video`, `photo`, `audio`");
}

TEST(PresetEquality, AbsentIsNotEmptyAndMemberOrderDoesNotCount)
{
    // A folder with an empty child list is not equal to one without a list.
    EXPECT_NE(with_children(folder("a"), {}), folder("a"));

    auto roll_false = with_ingest(folder("a"), {MediaKind::Video}, false);
    auto roll_absent = with_ingest(folder("a"), {MediaKind::Video}, std::nullopt);
    EXPECT_NE(roll_false, roll_absent);
    // The difference must also reach the written text: one side has a false roll setting and the
    // other has no such key.
    EXPECT_NE(to_compact_json(preset_with_tree({roll_false})), to_compact_json(preset_with_tree({roll_absent})));

    // Media order counts, unlike the order of object members below.
    EXPECT_NE(with_ingest(folder("a"), {MediaKind::Photo, MediaKind::Video}, {}),
              with_ingest(folder("a"), {MediaKind::Video, MediaKind::Photo}, {}));

    // Both texts hold the same data with their keys shuffled, at the top level and inside both
    // names maps.
    auto a = read_ok(R"({"id":"1","name":"n","names":{"en":"E","ja":"J"},"kind":"video","builtin":false,
                         "rootTemplate":"t","defaultSlots":[],"tree":[{"name":"x","names":{"zh-TW":"T","en":"E"}}]})");
    auto b = read_ok(R"({"tree":[{"names":{"en":"E","zh-TW":"T"},"name":"x"}],"defaultSlots":[],"rootTemplate":"t",
                         "builtin":false,"kind":"video","names":{"ja":"J","en":"E"},"name":"n","id":"1"})");
    EXPECT_EQ(a, b);
    // One changed translation inside the tree is enough to make the presets differ, so equality
    // compares nodes in depth.
    b.tree[0].names->at("en") = "e";
    EXPECT_NE(a, b);
}

TEST(PresetNodeResolvedName, TakesTheExactLanguageEntryWithoutFallback)
{
    // With only a zh-TW entry, asking for en gives the node's plain name and not the one
    // translation that exists.
    auto only_tw = with_names(folder("素材"), {{"zh-TW", "素材庫"}});
    EXPECT_EQ(only_tw.resolved_name("en"), "素材");
    EXPECT_EQ(only_tw.resolved_name("zh-TW"), "素材庫");
    EXPECT_EQ(only_tw.resolved_name("zh-tw"), "素材");   // codes are case-sensitive

    // An entry that exists wins even when its text is empty; only a missing entry leads back to
    // the plain name.
    auto empty_en = with_names(folder("素材"), {{"en", ""}, {"zh-CN", "素材甲"}});
    EXPECT_EQ(empty_en.resolved_name("en"), "");
    EXPECT_EQ(empty_en.resolved_name("zh-CN"), "素材甲");
    EXPECT_EQ(folder("LOGO").resolved_name("ja"), "LOGO");
}

}  // namespace
