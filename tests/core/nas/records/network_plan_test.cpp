/*
 * Pins the JSON text of a network plan, byte for byte, and the errors that its reader and its
 * validator give. The tests start from the sample plan, change parts of it and compare the
 * outcome, often with an exact text. The golden string is checked from plan to text and back,
 * while the reader cases edit the text in parsed form before it is read. Validation works on the
 * plan struct alone, as does the last test, which derives the archive path and the manifest
 * entries.
 */
#include "core/nas/records/network_plan.hpp"

#include "support/network_plan_fixture.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace kelvarin::core::nas {
namespace {

using testing::planned_file;
using testing::sample_network_plan;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// The macro below repeats this text because only adjacent literals are joined at compile time,
// which a string_view cannot take part in. Both must change together, or the cases with a cause
// will expect a different opening.
constexpr std::string_view kInvalid = "NAS 持久计划无效，已停止恢复";
// The causes a user can fix in the project follow the generic text.
#define INVALID_BECAUSE(cause) "NAS 持久计划无效，已停止恢复：" cause

// Every escape class, non-ASCII text and the extremes of each integer field.
NetworkPlan golden_plan()
{
    auto plan = sample_network_plan();
    plan.source_inode = kU64Max;
    plan.target_parent_inode = kU64Max;
    plan.files = {planned_file("场记/\"q\"\\b\x01\x1f\b\f\r\t\n\x7f.wav", "x")};
    plan.files[0].digest.size = kU64Max;
    plan.files[0].digest.xxh64 = kU64Max;
    plan.files[0].mtime = SourceMtime{std::numeric_limits<std::int64_t>::min(), 4294967295u};
    plan.files[0].target_mtime.reset();
    plan.excludes = {"RAW", "音频/废弃"};
    plan.creator.tool = "凯林 Kelvarin 0.2.2";   // fixed, so the bytes do not follow the build's version
    // An empty name leaves its key out, which is why the creator in kGolden ends at finishedAt.
    plan.creator.username.clear();                // nor the account and the machine
    plan.creator.hostname.clear();
    return plan;
}

// The 0x7f byte needs an ordinary literal of its own, since a raw literal would keep the backslash
// and the letters as they are. The sha256 comes from planned_file; golden_plan replaces only the
// size and the xxh64.
constexpr std::string_view kGolden =
    R"({"schemaVersion":1,"binding":{"projectId":"11111111-1111-4111-8111-111111111111",)"
    R"("sourceRootId":"22222222-2222-4222-8222-222222222222","archiveRootId":"33333333-3333-4333-8333-333333333333",)"
    R"("targetVolumeId":"smb-volume","attemptId":"44444444-4444-4444-8444-444444444444"},"sourcePath":"/src/proj",)"
    R"("sourceVolumeId":"source-volume","sourceInode":18446744073709551615,"targetParent":"/nas/share",)"
    R"("targetParentInode":18446744073709551615,"creator":{"tool":"凯林 Kelvarin 0.2.2",)"
    R"("startedAt":"2026-01-01T08:00:00+08:00","finishedAt":"2026-01-01T08:00:05+08:00"},)"
    R"("files":[{"relativePath":"场记/\"q\"\\b\u0001\u001f\b\f\r\t\n)"
    "\x7f"
    R"(.wav","digest":{"size":18446744073709551615,)"
    R"("sha256":"2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881","xxh64":18446744073709551615},)"
    R"("mtime":{"seconds":-9223372036854775808,"nanos":4294967295}}],"excludes":["RAW","音频/废弃"],)"
    R"("claimPolicy":"openedEmptyDirectory","guarantee":"fileSyncAndFullRehash"})";

TEST(NetworkPlanJson, WritesTheGoldenBytesAndReadsThemBackExactly)
{
    auto plan = golden_plan();
    auto text = write_plan_json(plan);
    ASSERT_OK(text);
    EXPECT_EQ(text.value(), kGolden);

    // These checks catch a reader that drops or rounds a value; the comparison with kGolden above
    // catches a writer and a reader that are wrong in the same way.
    auto read = read_plan_json(text.value());
    ASSERT_OK(read);
    EXPECT_EQ(read.value().files, plan.files);
    EXPECT_EQ(read.value().source_inode, kU64Max);
    EXPECT_EQ(read.value().excludes, plan.excludes);
    EXPECT_EQ(read.value().binding, plan.binding);
    // The text is stored and hashed once; reading and writing again must give the same bytes.
    EXPECT_EQ(write_plan_json(read.value()).value(), kGolden);
}

TEST(NetworkPlanJson, LeavesOutEmptyExclusionsAndAbsentTimes)
{
    auto plan = sample_network_plan();
    plan.files[0].mtime.reset();
    plan.files[0].target_mtime.reset();
    auto text = write_plan_json(plan).value();
    EXPECT_EQ(text.find("excludes"), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
    // If the first and the last match are at the same position, there is no second occurrence.
    EXPECT_EQ(text.find("\"mtime\""), text.rfind("\"mtime\""));   // only the second file has one
}

TEST(NetworkPlanJson, RefusesAPathThatIsNotUtf8)
{
    auto plan = sample_network_plan();
    // The byte 0xff occurs nowhere in valid UTF-8, so the writer has to fail instead of storing a
    // path that is not valid JSON text.
    plan.source_path = "/src/\xff";
    EXPECT_TRUE(write_plan_json(plan).is_error());
}

// Edits of the sample plan's text, and the reader's answer ("" = read).
struct ReaderCase {
    std::string_view name;
    // Works on the parsed form of the sample's text, so it can add, remove or retype a member but
    // cannot repeat a key. Repeated keys need the separate test on raw text.
    std::function<void(Json&)> edit;
    // A star means that the read must fail with ErrorKind::Json but the wording is left open. It
    // is used for numbers out of range or of the wrong form: nanos of 4294967296 is one more than
    // the largest uint32 and has to be refused, not wrapped to 0.
    std::string_view error;
};

// Unknown keys are refused at the top and in nested objects, and the error lists the known ones.
// Some other spellings of the same data are still read: null for an absent time, an empty excludes
// list, a digest as an array, and the policy as an object with one null member.
TEST(NetworkPlanJson, ReaderAcceptsOnlyTheFormat)
{
    const ReaderCase cases[] = {
        {"unchanged", [](Json&) {}, ""},
        {"keys in another order",
         [](Json& j) {
             auto guarantee = j["guarantee"];
             j.erase("guarantee");
             j["guarantee"] = guarantee;
         },
         ""},
        {"extra top-level key", [](Json& j) { j["extra"] = 1; },
         "unknown field `extra`, expected one of `schemaVersion`, `binding`, `sourcePath`, `sourceVolumeId`, "
         "`sourceInode`, `targetParent`, `targetParentInode`, `creator`, `files`, `excludes`, `claimPolicy`, "
         "`guarantee`"},
        {"extra key in a digest", [](Json& j) { j["files"][0]["digest"]["md5"] = "x"; },
         "unknown field `md5`, expected one of `size`, `sha256`, `xxh64`"},
        {"extra key in a time", [](Json& j) { j["files"][0]["mtime"]["zone"] = 0; },
         "unknown field `zone`, expected one of `seconds`, `nanos`"},
        {"extra key in a planned file", [](Json& j) { j["files"][0]["note"] = ""; },
         "unknown field `note`, expected one of `relativePath`, `digest`, `mtime`, `targetMtime`"},
        {"extra key in the binding", [](Json& j) { j["binding"]["x"] = ""; },
         "unknown field `x`, expected one of `projectId`, `sourceRootId`, `archiveRootId`, `targetVolumeId`, "
         "`attemptId`"},
        {"extra key in the creator", [](Json& j) { j["creator"]["x"] = ""; },
         "unknown field `x`, expected one of `tool`, `startedAt`, `finishedAt`, `username`, `hostname`"},
        {"missing key", [](Json& j) { j.erase("sourceInode"); }, "missing field `sourceInode`"},
        {"missing digest", [](Json& j) { j["files"][0].erase("digest"); }, "missing field `digest`"},
        {"null excludes", [](Json& j) { j["excludes"] = nullptr; }, "invalid type: null, expected a sequence"},
        {"empty excludes", [](Json& j) { j["excludes"] = Json::array(); }, ""},
        {"null times", [](Json& j) { j["files"][0]["mtime"] = nullptr; j["files"][0]["targetMtime"] = nullptr; }, ""},
        {"policy as a unit object", [](Json& j) { j["claimPolicy"] = Json{{"openedEmptyDirectory", nullptr}}; }, ""},
        {"other policy", [](Json& j) { j["claimPolicy"] = "reuseDirectory"; },
         "unknown variant `reuseDirectory`, expected `openedEmptyDirectory`"},
        {"other guarantee", [](Json& j) { j["guarantee"] = "fileSync"; },
         "unknown variant `fileSync`, expected `fileSyncAndFullRehash`"},
        {"negative inode", [](Json& j) { j["sourceInode"] = -1; }, "*"},
        {"fractional size", [](Json& j) { j["files"][0]["digest"]["size"] = 1.5; }, "*"},
        {"nanos beyond u32", [](Json& j) { j["files"][0]["mtime"]["nanos"] = 4294967296ull; }, "*"},
        {"schema beyond u32", [](Json& j) { j["schemaVersion"] = 4294967296ull; }, "*"},
        {"bad uuid", [](Json& j) { j["binding"]["attemptId"] = "not-a-uuid"; }, "invalid UUID `not-a-uuid`"},
        {"digest as an array", [](Json& j) {
             auto& d = j["files"][0]["digest"];
             // The array is positional: size, sha256, xxh64. It is built in full before the
             // assignment, so d is still the object while its members are read.
             d = Json::array({d["size"], d["sha256"], d["xxh64"]});
         }, ""},
        {"short time array", [](Json& j) { j["files"][0]["mtime"] = Json::array({1}); },
         "invalid length 1, expected struct SourceMtime with 2 elements"},
    };
    auto text = write_plan_json(sample_network_plan()).value();
    for (const auto& c : cases) {
        auto json = Json::parse(text);
        c.edit(json);
        auto read = read_plan_json(json.dump());
        SCOPED_TRACE(c.name);
        if (c.error.empty()) {
            EXPECT_OK(read);
        } else {
            // ASSERT leaves the whole test function, so one text that is wrongly accepted also
            // hides the cases after it. A successful read has no error to compare below.
            ASSERT_TRUE(read.is_error());
            EXPECT_EQ(read.error().kind(), ErrorKind::Json);
            if (c.error != "*") {
                EXPECT_EQ(read.error().details(), c.error);
            }
        }
    }
}

TEST(NetworkPlanJson, RefusesDuplicateKeysAndTrailingText)
{
    auto text = write_plan_json(sample_network_plan()).value();
    auto duplicate = text;
    // Position 1 is just after the opening brace, so the text starts with two schemaVersion
    // members. Their values are equal, so it is the repetition itself that is refused.
    duplicate.insert(1, R"("schemaVersion":1,)");
    EXPECT_TRUE(read_plan_json(duplicate).is_error());
    EXPECT_OK(read_plan_json("\n" + text + " \n"));
    EXPECT_TRUE(read_plan_json(text + "x").is_error());
    EXPECT_TRUE(read_plan_json(text + "{}").is_error());
}

// Edits of the sample plan, and validation's answer ("" = valid).
struct ValidationCase {
    std::string_view name;
    std::function<void(NetworkPlan&)> edit;
    // A star here asks for more than in ReaderCase: validation must fail with a text other than
    // the generic one. Any other non-empty value is the whole expected message.
    std::string_view error;
};

PlannedSource file_at(std::string path) { return planned_file(std::move(path), "bytes"); }

TEST(NetworkPlanValidation, FollowsTheRulesInOrder)
{
    // Paths are compared by whole components, not as strings. With the source at /src/proj, the
    // target /src/proj/out lies inside it, /src contains it and /src/proj/ is equal to it despite
    // the closing slash, so all three fail. /src/project only begins with the same letters and
    // passes. The folder beside the report folder is accepted for the same reason.
    const ValidationCase cases[] = {
        {"sample", [](NetworkPlan&) {}, ""},
        {"schema 2", [](NetworkPlan& p) { p.schema_version = 2; }, kInvalid},
        {"no files", [](NetworkPlan& p) { p.files.clear(); }, INVALID_BECAUSE("没有要归档的文件：项目为空或所有文件都已被排除")},
        {"nil attempt", [](NetworkPlan& p) { p.binding.attempt_id = Uuid::nil(); }, kInvalid},
        {"nil source root", [](NetworkPlan& p) { p.binding.source_root_id = Uuid::nil(); }, kInvalid},
        {"blank source volume", [](NetworkPlan& p) { p.source_volume_id = "  \u3000"; }, kInvalid},
        {"blank target volume", [](NetworkPlan& p) { p.binding.target_volume_id = ""; }, kInvalid},
        {"relative source", [](NetworkPlan& p) { p.source_path = "src/proj"; }, kInvalid},
        {"zero inode", [](NetworkPlan& p) { p.target_parent_inode = 0; }, kInvalid},
        {"target inside source", [](NetworkPlan& p) { p.target_parent = "/src/proj/out"; }, kInvalid},
        {"source inside target", [](NetworkPlan& p) { p.target_parent = "/src"; }, kInvalid},
        {"equal paths", [](NetworkPlan& p) { p.target_parent = "/src/proj/"; }, kInvalid},
        {"sibling sharing a prefix", [](NetworkPlan& p) { p.target_parent = "/src/project"; }, ""},
        {"bad exclude", [](NetworkPlan& p) { p.excludes = {"a/../b"}; }, "*"},
        {"excluded file", [](NetworkPlan& p) { p.excludes = {"A001.MOV"}; }, kInvalid},
        {"file below an exclude", [](NetworkPlan& p) { p.excludes = {"RAW"}; p.files.push_back(file_at("RAW/a.mov")); }, kInvalid},
        {"excludes are exact", [](NetworkPlan& p) {
             // RAW2 only begins with the excluded name and raw differs in case, so neither counts
             // as excluded. The checks for reserved and colliding names, in contrast, ignore case.
             p.excludes = {"RAW"};
             p.files.push_back(file_at("RAW2/a.mov"));
             p.files.push_back(file_at("raw/a.mov"));
         }, ""},
        {"escaping path", [](NetworkPlan& p) { p.files.push_back(file_at("../a")); }, "*"},
        // Only the archive root's own names are reserved; a project's other hidden files are archived.
        {"owner marker name", [](NetworkPlan& p) { p.files.push_back(file_at(".Kelvarin-Network-Owner.json")); },
         INVALID_BECAUSE("“.Kelvarin-Network-Owner.json”与归档根的保留文件名相同，请改名")},
        {"ready marker name", [](NetworkPlan& p) { p.files.push_back(file_at(".kelvarin-network-ready.json")); },
         INVALID_BECAUSE("“.kelvarin-network-ready.json”与归档根的保留文件名相同，请改名")},
        {"other top-level hidden file", [](NetworkPlan& p) { p.files.push_back(file_at(".notes")); }, ""},
        {"nested marker name", [](NetworkPlan& p) { p.files.push_back(file_at("dir/.kelvarin-network-owner.json")); }, ""},
        {"this attempt's journal name", [](NetworkPlan& p) {
             // The id is the sample's attemptId, and the name is reserved in other letter cases
             // too, as Prepared.JSON shows. With x in place of the id, the same kind of ending is
             // accepted.
             p.files.push_back(file_at("44444444-4444-4444-8444-444444444444.Prepared.JSON"));
         }, INVALID_BECAUSE("“44444444-4444-4444-8444-444444444444.Prepared.JSON”与归档根的保留文件名相同，请改名")},
        {"this attempt's commit name", [](NetworkPlan& p) {
             p.files.push_back(file_at("44444444-4444-4444-8444-444444444444.committed.json"));
         }, INVALID_BECAUSE("“44444444-4444-4444-8444-444444444444.committed.json”与归档根的保留文件名相同，请改名")},
        {"another journal-like name", [](NetworkPlan& p) { p.files.push_back(file_at("x.prepared.json")); }, ""},
        {"report folder", [](NetworkPlan& p) { p.files.push_back(file_at("07_项目文档/归档报告")); },
         INVALID_BECAUSE("“07_项目文档/归档报告”位于归档报告目录“07_项目文档/归档报告”中，该目录留给归档报告，请移走或改名")},
        {"inside report folder", [](NetworkPlan& p) { p.files.push_back(file_at("07_项目文档/归档报告/a.pdf")); },
         INVALID_BECAUSE("“07_项目文档/归档报告/a.pdf”位于归档报告目录“07_项目文档/归档报告”中，该目录留给归档报告，请移走或改名")},
        {"beside report folder", [](NetworkPlan& p) { p.files.push_back(file_at("07_项目文档/归档报告2/a.pdf")); }, ""},
        {"case twins", [](NetworkPlan& p) {
             p.files.push_back(file_at("Clip.MOV"));
             p.files.push_back(file_at("clip.mov"));
         }, INVALID_BECAUSE("“Clip.MOV”与“clip.mov”只有大小写不同，NAS 上只能保存其中一个，请改名")},
        {"file is a directory", [](NetworkPlan& p) {
             // Without regard to case, a is both a file and the folder of A/b. The check must
             // therefore look at the parents of each path, not only at full paths.
             p.files.push_back(file_at("a"));
             p.files.push_back(file_at("A/b"));
         }, INVALID_BECAUSE("“a”既是文件，又是“A/b”所在的目录（不区分大小写），NAS 上只能保存其中一个，请改名")},
        {"prefix siblings", [](NetworkPlan& p) {
             p.files.push_back(file_at("a001/x"));
             p.files.push_back(file_at("a001b/x"));
         }, ""},
        {"upper-case sha", [](NetworkPlan& p) {
             for (auto& c : p.files[0].digest.sha256) c = static_cast<char>(std::toupper(c));
         }, kInvalid},
        {"short sha", [](NetworkPlan& p) { p.files[0].digest.sha256.pop_back(); }, kInvalid},
        {"size overflow", [](NetworkPlan& p) {
             // The sample has two files, so the sum is 18446744073709551615 + 1, which would wrap
             // to 0 in 64 bits and pass for a tiny plan if nobody noticed the overflow.
             p.files[0].digest.size = kU64Max;
             p.files[1].digest.size = 1;
         }, kInvalid},
        {"size at the limit", [](NetworkPlan& p) {
             // One byte less: the sum is exactly 18446744073709551615, which still fits.
             p.files[0].digest.size = kU64Max - 1;
             p.files[1].digest.size = 1;
         }, ""},
        {"control character XML cannot carry", [](NetworkPlan& p) { p.files.push_back(file_at("a\x01.mov")); }, "*"},
        // Names an SMB share cannot store: the run could never create them.
        {"colon", [](NetworkPlan& p) { p.files.push_back(file_at("场记/10:30 take.txt")); },
         INVALID_BECAUSE("“场记/10:30 take.txt”的名称含有 SMB 共享不能保存的字符“:”，请改名")},
        {"star in a folder", [](NetworkPlan& p) { p.files.push_back(file_at("A*/a.mov")); },
         INVALID_BECAUSE("文件夹“A*”的名称含有 SMB 共享不能保存的字符“*”，请改名")},
        // The folder is at fault, not the file: named as the folder, with its path.
        {"folder ending in a period", [](NetworkPlan& p) { p.files.push_back(file_at("Take 1./clip.txt")); },
         INVALID_BECAUSE("文件夹“Take 1.”的名称以空格或句点结尾，SMB 共享不能保存，请改名")},
        {"nested folder ending in a space", [](NetworkPlan& p) { p.files.push_back(file_at("Day 1/B /a.mov")); },
         INVALID_BECAUSE("文件夹“Day 1/B ”的名称以空格或句点结尾，SMB 共享不能保存，请改名")},
        {"file ending in a space", [](NetworkPlan& p) { p.files.push_back(file_at("a.mov ")); },
         INVALID_BECAUSE("“a.mov ”的名称以空格或句点结尾，SMB 共享不能保存，请改名")},
        {"tab", [](NetworkPlan& p) { p.files.push_back(file_at("a\tb.mov")); },
         INVALID_BECAUSE("“a\tb.mov”的名称含有控制字符，SMB 共享不能保存，请改名")},
        {"periods and spaces inside names", [](NetworkPlan& p) { p.files.push_back(file_at(".hidden/a b.c.mov")); }, ""},
    };
    for (const auto& c : cases) {
        auto plan = sample_network_plan();
        c.edit(plan);
        auto result = validate(plan);
        SCOPED_TRACE(c.name);
        if (c.error.empty()) {
            EXPECT_OK(result);
        } else if (c.error == "*") {
            ASSERT_TRUE(result.is_error());
            EXPECT_NE(result.error().message(), kInvalid) << "should carry its own rule's text";
        } else {
            EXPECT_ERROR_TEXT(result, std::string(c.error));
        }
    }
}

TEST(NetworkPlan, DerivesTheArchiveRootAndTheManifestEntries)
{
    auto plan = sample_network_plan();
    EXPECT_EQ(target_path(plan), "/nas/share/kelvarin-archive-33333333-3333-4333-8333-333333333333");
    plan.target_parent = "/nas/share/";
    EXPECT_EQ(target_path(plan), "/nas/share/kelvarin-archive-33333333-3333-4333-8333-333333333333");
    auto entries = plan_mhl_entries(plan);
    // ASSERT and not EXPECT, because entries[1] would be out of bounds in a shorter list.
    ASSERT_EQ(entries.size(), 2u);
    // Entry paths climb two folders before the file's own relative path, so they resolve only from
    // a place two levels below the archive root.
    EXPECT_EQ(entries[1].path, "../../音频/场记 01.wav");
    EXPECT_FALSE(entries[1].mtime.has_value());
    EXPECT_EQ(entries[1].xxh64, plan.files[1].digest.xxh64);
}

}  // namespace
}  // namespace kelvarin::core::nas
