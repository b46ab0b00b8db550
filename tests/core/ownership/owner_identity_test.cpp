/*
 * Pins down the owner record: how one role is derived from another, its exact bytes on disk, what
 * the parser accepts, and what validation refuses. Parsing and validation are separate stages,
 * since a record may be readable and still be invalid. Equality is stricter than validity, because
 * it compares texts and not the UUIDs they stand for.
 */
#include "core/ownership/owner_identity.hpp"

#include "support/pinned_directory_fixture.hpp"

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::testing::kRootId;

namespace {


TEST(ProjectOwner, ConstructorsCarryTheIdsIntoEachRole)
{
    auto root = ProjectOwner::project_root("p-1", kRootId);
    EXPECT_EQ(root.schema_version, 1u);
    EXPECT_EQ(root.scope, OwnerScope::ProjectRoot);
    // Deriving a role keeps both ids and changes the scope. The two results are still unequal, so
    // the scope takes part in the comparison.
    auto archive = root.archive_target();
    auto backup = root.backup_target();
    EXPECT_EQ(archive.scope, OwnerScope::ArchiveTarget);
    EXPECT_EQ(backup.scope, OwnerScope::BackupTarget);
    EXPECT_EQ(archive.project_id, "p-1");
    EXPECT_EQ(backup.root_id, kRootId);
    EXPECT_NE(archive, backup);
}

TEST(ProjectOwner, MarkerBytesAreThePrettyFormWithoutATrailingLineFeed)
{
    // The project id mixes quotes with non-ASCII characters: the quotes must come out escaped and
    // the others as plain UTF-8. The whole text is compared, so a change of key order, indent or
    // final line feed fails here.
    auto bytes = owner_marker_bytes(ProjectOwner::project_root("项目 \"甲\"", kRootId).backup_target());
    ASSERT_OK(bytes);
    EXPECT_EQ(*bytes, std::string("{\n"
                                  "  \"schemaVersion\": 1,\n"
                                  "  \"scope\": \"backupTarget\",\n"
                                  "  \"projectId\": \"项目 \\\"甲\\\"\",\n"
                                  "  \"rootId\": \"") +
                          kRootId + "\"\n}");
    auto parsed = parse_project_owner(*bytes);
    ASSERT_OK(parsed);
    EXPECT_EQ(*parsed, ProjectOwner::project_root("项目 \"甲\"", kRootId).backup_target());
    // The byte 0xff never occurs in valid UTF-8, so it must give an error and not a marker with
    // altered text.
    EXPECT_TRUE(owner_marker_bytes(ProjectOwner::project_root("\xff", kRootId)).is_error());
}

TEST(ProjectOwner, ReadFormIsStrictAboutKeysAndTypes)
{
    // `readable` speaks only of parsing. The white space row has the root id "r", which is no
    // UUID, and is still readable; validate_identity is what refuses such an id. Extra keys are
    // accepted, while missing or repeated ones are not.
    struct Case {
        const char* what;
        std::string text;
        bool readable;
    } cases[] = {
        {"keys in another order, extra key",
         R"({"rootId":"0f8fad5b-d9cb-469f-a165-70867728950e","extra":[1],"projectId":"p","scope":"archiveTarget","schemaVersion":1})",
         true},
        {"white space around", " \n{\"schemaVersion\":1,\"scope\":\"projectRoot\",\"projectId\":\"p\",\"rootId\":\"r\"}\n ", true},
        {"missing key", R"({"schemaVersion":1,"scope":"projectRoot","projectId":"p"})", false},
        {"key twice", R"({"schemaVersion":1,"scope":"projectRoot","projectId":"p","projectId":"q","rootId":"r"})", false},
        {"wrong type", R"({"schemaVersion":"1","scope":"projectRoot","projectId":"p","rootId":"r"})", false},
        {"negative version", R"({"schemaVersion":-1,"scope":"projectRoot","projectId":"p","rootId":"r"})", false},
        {"unknown scope", R"({"schemaVersion":1,"scope":"ProjectRoot","projectId":"p","rootId":"r"})", false},
        {"trailing content", R"({"schemaVersion":1,"scope":"projectRoot","projectId":"p","rootId":"r"} x)", false},
        {"not an object", R"([1])", false},
        {"half written", R"({"schemaVersion":1,"scope":"proj)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_project_owner(c.text).has_value(), c.readable) << c.what;
}

TEST(ProjectOwner, ValidationRefusesVersionBlankIdsAndNonUuidRoots)
{
    // An empty `error` means that the owner is valid. Upper case, missing hyphens, braces and the
    // urn prefix are accepted as UUID forms. The last row is one digit short, with 11 instead of
    // 12 in its final group. U+3000 is the ideographic space, so a project id made of it and other
    // white space counts as blank.
    struct Case {
        std::uint32_t version;
        std::string project_id, root_id, error;
    } cases[] = {
        {1, "p-1", kRootId, ""},
        {1, "p-1", "0F8FAD5B-D9CB-469F-A165-70867728950E", ""},
        {1, "p-1", "0f8fad5bd9cb469fa16570867728950e", ""},
        {1, "p-1", "{0f8fad5b-d9cb-469f-a165-70867728950e}", ""},
        {1, "p-1", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", ""},
        {2, "p-1", kRootId, "项目身份标记版本不受支持，请勿继续写入"},
        {1, " \t\u3000", kRootId, "项目身份标记损坏，请勿继续写入"},
        {1, "", kRootId, "项目身份标记损坏，请勿继续写入"},
        {1, "p-1", "not-a-uuid", "项目身份标记损坏，请勿继续写入"},
        {1, "p-1", "0f8fad5b-d9cb-469f-a165-70867728950", "项目身份标记损坏，请勿继续写入"},
    };
    for (const auto& c : cases) {
        // Filled in directly because project_root sets version 1 itself and could not produce the
        // version 2 row.
        ProjectOwner owner{c.version, OwnerScope::ProjectRoot, c.project_id, c.root_id};
        EXPECT_EQ(kelvarin::testing::error_text(owner.validate_identity()), c.error) << c.root_id << " " << c.project_id;
    }
    // The ids and version are valid, so the refusal below can come only from the scope.
    auto owner = ProjectOwner::project_root("p-1", kRootId);
    EXPECT_OK(owner.validate(OwnerScope::ProjectRoot));
    EXPECT_ERROR_TEXT(owner.validate(OwnerScope::ArchiveTarget), "项目身份标记用途不受支持，请勿继续写入");
}

TEST(ProjectOwner, EqualityComparesTextsByteForByte)
{
    // Both texts spell the same UUID, and the upper-case one passes validation, but the owners
    // differ. Code that compares owners must therefore keep the spelling it was given, since a
    // change of case would look like another owner.
    auto lower = ProjectOwner::project_root("p-1", kRootId);
    auto upper = ProjectOwner::project_root("p-1", "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_OK(upper.validate_identity());
    EXPECT_NE(lower, upper);
}

}  // namespace
