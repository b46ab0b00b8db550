/*
 * Pins the stored JSON form of a project and of its directory nodes. A sample project is written,
 * compared with exact text and read back in compact and indented form. Reading is tested for
 * leniency towards snapshots that lack later keys and for strictness towards wrong values, using a
 * minimal valid object with one key changed at a time. Refusals are compared through error_text,
 * which puts a fixed Chinese prefix before the reader's message.
 */
#include "models/project.hpp"

#include "support/test_support.hpp"

using namespace kelvarin::models;
using kelvarin::testing::error_text;

namespace {

// Leaves the archive path and the two archive and recycle times absent; tests that need them set
// them on their own copy.
Project sample_project()
{
    Project project;
    project.id = "p-1";
    project.name = "婚礼";
    project.shoot_date = "2026-05-01";
    project.root_path = "/media/work/2026-05-01_婚礼";
    project.preset_id = "builtin-video";
    project.preset_name = "视频";
    project.kind = "video";
    project.appearance_color = ProjectAppearanceColor::Rose;
    project.appearance_icon = ProjectAppearanceIcon::Music;
    project.ingest_organization = IngestOrganization::Rolls;
    project.status = "active";
    project.total_bytes = 9'007'199'254'740'993;   // not exact as a double
    project.total_files = 12;
    project.created_at = "2026-05-01T08:00:00+08:00";
    project.ingest_sessions = 2;
    project.camera_slots = {"A", "B"};
    project.verified = true;
    return project;
}

TEST(ProjectJson, WritesTheKeysInOrderAndLeavesOutAbsentOptionalTexts)
{
    // The three absent texts leave no key, yet dualBacked, which the sample never sets, is still
    // written as false.
    EXPECT_EQ(to_compact_json(sample_project()),
              R"({"id":"p-1","name":"婚礼","shootDate":"2026-05-01","rootPath":"/media/work/2026-05-01_婚礼",)"
              R"("presetId":"builtin-video","presetName":"视频","kind":"video","appearanceColor":"rose",)"
              R"("appearanceIcon":"music","ingestOrganization":"rolls","status":"active",)"
              R"("totalBytes":9007199254740993,"totalFiles":12,"createdAt":"2026-05-01T08:00:00+08:00",)"
              R"("ingestSessions":2,"cameraSlots":["A","B"],"verified":true,"dualBacked":false})");

    // With all three set, their keys belong between createdAt and ingestSessions. Comparing the
    // whole key list checks their place as well as their presence.
    auto archived = sample_project();
    archived.archive_path = "/archive/x";
    archived.archived_at = "2026-06-01T08:00:00+08:00";
    archived.recycled_at = "2026-07-01T08:00:00+08:00";
    auto json = project_to_json(archived);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "shootDate", "rootPath", "presetId", "presetName", "kind",
                                              "appearanceColor", "appearanceIcon", "ingestOrganization", "status",
                                              "totalBytes", "totalFiles", "createdAt", "archivePath", "archivedAt",
                                              "recycledAt", "ingestSessions", "cameraSlots", "verified",
                                              "dualBacked"}));
}

TEST(ProjectJson, RoundTripsCompactAndIndentedForms)
{
    auto plain = sample_project();
    auto archived = sample_project();
    archived.archive_path = "/archive/x";
    archived.archived_at = "2026-06-01T08:00:00+08:00";
    // Covers a project without the optional texts and one with some of them, since each takes a
    // different path through writer and reader.
    for (const auto& project : {plain, archived}) {
        auto compact = read_project_text(to_compact_json(project));
        ASSERT_OK(compact);
        EXPECT_EQ(*compact, project);
        auto pretty = read_project_text(to_pretty_json(project));
        ASSERT_OK(pretty);
        EXPECT_EQ(*pretty, project);
    }
}

TEST(ProjectJson, AnOlderSnapshotReadsWithTheDefaultsOfItsTime)
{
    // Leaves out the appearance, organisation, session, camera and flag keys, which must fall back
    // to defaults. The null archive path reads as absent and the unknown nested key is skipped.
    auto read = read_project_text(R"({"id":"p","name":"n","shootDate":"d","rootPath":"/r","presetId":"x",
        "presetName":"X","kind":"custom","status":"archived","totalBytes":-1,"totalFiles":0,"createdAt":"t",
        "archivePath":null,"futureKey":{"nested":[1,2]}})");
    ASSERT_OK(read);
    EXPECT_EQ(read->appearance_color, ProjectAppearanceColor::Auto);
    EXPECT_EQ(read->appearance_icon, ProjectAppearanceIcon::Auto);
    EXPECT_EQ(read->ingest_organization, IngestOrganization::Inherit);
    EXPECT_EQ(read->archive_path, std::nullopt);
    EXPECT_EQ(read->ingest_sessions, 0u);
    EXPECT_TRUE(read->camera_slots.empty());
    EXPECT_FALSE(read->verified);
    EXPECT_FALSE(read->dual_backed);
    // Total bytes are signed and -1 is kept as given, whereas the session count refuses the same
    // number.
    EXPECT_EQ(read->total_bytes, -1);
}

// A complete object with one key set to a value given as JSON text.
std::string project_text_with(std::string_view key, std::string_view value)
{
    auto object = kelvarin::core::Json::parse(R"({"id":"p","name":"n","shootDate":"d","rootPath":"/r",
        "presetId":"x","presetName":"X","kind":"custom","status":"active","totalBytes":0,"totalFiles":0,
        "createdAt":"t"})");
    // The value is parsed as JSON, so a text needs its own quotes inside the argument. An existing
    // key is replaced; a new one is added.
    object[std::string(key)] = kelvarin::core::Json::parse(value);
    return object.dump();
}

// One key, the JSON text to put there, and the full error text expected, prefix included.
struct RefusalCase {
    std::string_view key;
    std::string_view value;
    std::string_view error;
};

// Enum names must match in case. A number in quotes is not converted. A null is refused for
// verified, although leaving that key out is allowed, so absent and null are not interchangeable
// for it.
constexpr RefusalCase kRefusals[] = {
    {"appearanceColor", R"("Rose")",
     "数据解析失败:unknown variant `Rose`, expected one of `auto`, `amber`, `rose`, `indigo`, `blue`, `green`"},
    {"appearanceIcon", R"("star")", "数据解析失败:unknown variant `star`, expected one of `auto`, `video`, "
                                    "`photo`, `hybrid`, `event`, `music`, `folder`"},
    {"ingestOrganization", R"("FLAT")",
     "数据解析失败:unknown variant `FLAT`, expected one of `flat`, `rolls`, `inherit`"},
    {"ingestSessions", "-1", "数据解析失败:invalid value: integer `-1`, expected u64"},
    {"totalFiles", R"("3")", "数据解析失败:invalid type: string \"3\", expected i64"},
    {"cameraSlots", "[1]", "数据解析失败:invalid type: integer `1`, expected a string"},
    {"verified", "null", "数据解析失败:invalid type: null, expected a boolean"},
};

TEST(ProjectJson, RefusesUnknownNamesRepeatedKeysAndWrongTypes)
{
    // Shows first that the base object is accepted, so each refusal below comes from the one key
    // that was changed.
    ASSERT_OK(read_project_text(project_text_with("status", R"("active")")));
    for (const auto& c : kRefusals)
        EXPECT_EQ(error_text(read_project_text(project_text_with(c.key, c.value))), c.error) << c.key;

    auto complete = project_text_with("status", R"("active")");
    // A parsed object cannot hold the same key twice, so the repeat is made on the text: the
    // closing brace is cut off and a second id is appended.
    auto repeated = complete.substr(0, complete.size() - 1) + R"(,"id":"again"})";
    EXPECT_EQ(error_text(read_project_text(repeated)), "数据解析失败:duplicate field `id`");
    auto without_status = kelvarin::core::Json::parse(complete);
    // status has no default, unlike the keys an older snapshot may lack.
    without_status.erase("status");
    EXPECT_EQ(error_text(read_project_text(without_status.dump())), "数据解析失败:missing field `status`");
    // Anything but white space after the object refuses the whole text.
    EXPECT_TRUE(read_project_text(complete + " x").is_error());
}

TEST(DirectoryNodeJson, ChildrenAreAlwaysWritten)
{
    // The leaf has no children and zero counts, and must still write an empty array and both
    // zeros, so a consumer can walk the tree without testing for missing keys.
    DirectoryNode leaf{"B", "A/B", 0, 0, {}};
    DirectoryNode node{"A", "A", 1, 5, {leaf}};
    EXPECT_EQ(kelvarin::core::to_compact_json(directory_node_to_json(node)),
              R"({"name":"A","relativePath":"A","fileCount":1,"totalBytes":5,"children":[)"
              R"({"name":"B","relativePath":"A/B","fileCount":0,"totalBytes":0,"children":[]}]})");
}

}  // namespace
