/*
 * Covers the lowest layer of owner marker handling: which names are markers, how the metadata
 * directory is opened, and how a marker file is read and judged. The name tests need no files. The
 * others work in a temporary directory, where the fixture writes raw marker text so that damaged
 * and oversized content can be tried. A thing that is absent gives an empty answer, while a link,
 * a file of the wrong kind or damaged content gives an error, and the tests keep those outcomes
 * apart.
 */
#include "core/ownership/owner_marker_files.hpp"

#include "support/pinned_directory_fixture.hpp"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::platform::UniqueFd;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
using kelvarin::testing::kRootId;
namespace fs = std::filesystem;

namespace {


// Dereferences the result unchecked, so it is only for owners that can be written as a marker.
std::string marker_text(const ProjectOwner& owner) { return *owner_marker_bytes(owner); }

TEST(OwnerMarkerNames, FileNamesComeOnlyFromMarkerPaths)
{
    // The length 13 in the last row counts ".kelvarin/" (10) plus `a`, the null byte and `b`.
    // Without it the string would end at the null byte and become an ordinary marker path.
    struct Case {
        std::string path, name, error;
    } cases[] = {
        {".kelvarin/project-owner.json", "project-owner.json", ""},
        {".kelvarin/", "", "项目身份标记路径无效"},
        {".kelvarin", "", "项目身份标记路径无效"},
        {"kelvarin/project-owner.json", "", "项目身份标记路径无效"},
        {".kelvarin/a/b.json", "", "项目身份标记路径无效"},
        {std::string(".kelvarin/a\0b", 13), "", "项目身份标记路径含有空字节"},
    };
    for (const auto& c : cases) {
        auto name = owner_marker_file_name(c.path);
        EXPECT_EQ(kelvarin::testing::error_text(name), c.error) << c.path;
        if (name.has_value()) {
            EXPECT_EQ(*name, c.name);
        }
    }
}

TEST(OwnerMarkerNames, InternalNamesAreTheMarkersAndTemporaryFiles)
{
    for (const char* name : {"directory-claim.json", "directory-owner.json", "project-owner.json",
                             "archive-owner.json", "backup-owner.json", "released-project-owner.json",
                             "released-archive-owner.json", "released-backup-owner.json", "project-cleanup-lock.json",
                             ".owner-marker-0f8fad5b-d9cb-469f-a165-70867728950e.kvtmp"})
        EXPECT_TRUE(is_internal_owner_marker_name(name)) << name;
    // The near misses show that case matters and that a temporary name needs a real UUID between
    // its prefix and its suffix.
    for (const char* name : {"Project-owner.json", "notes.txt", ".owner-marker-x.kvtmp", ".owner-marker-.kvtmp",
                             ".owner-marker-0f8fad5b-d9cb-469f-a165-70867728950e.tmp"})
        EXPECT_FALSE(is_internal_owner_marker_name(name)) << name;
    // Ties the generator to the recogniser: if one changes its format, the other must follow.
    EXPECT_TRUE(is_owner_temp_name(new_owner_temp_name()));
}

class OwnerMarkerFilesTest : public ::testing::Test {
protected:
    UniqueFd open_dir() { return UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }
    // `rel` already contains the ".kelvarin/" part, as the marker constants do. The content is
    // written as given, without any check.
    void put_marker(std::string_view rel, std::string_view content)
    {
        fs::create_directories(dir / ".kelvarin");
        write_file(dir / std::string(rel), content);
    }

    TempDir dir;
    ProjectOwner owner = ProjectOwner::project_root("p-1", kRootId);
};

TEST_F(OwnerMarkerFilesTest, MetadataDirectoryIsCreatedPrivateAndNeverFollowed)
{
    auto handle = open_dir();
    // With `create` false, a missing directory is a success holding an empty optional, so callers
    // have to check both levels.
    auto absent = open_owner_metadata_directory(handle.get(), false);
    ASSERT_OK(absent);
    EXPECT_FALSE(absent->has_value());

    auto created = open_owner_metadata_directory(handle.get(), true);
    ASSERT_OK(created);
    EXPECT_TRUE(created->has_value());
    struct stat info {};
    ASSERT_EQ(::stat((dir / ".kelvarin").c_str(), &info), 0);
    // The mask keeps the group and other bits: 0700 leaves 0, while 0750 would leave 0050 and
    // fail.
    EXPECT_EQ(info.st_mode & 0077, 0u);
    EXPECT_TRUE(open_owner_metadata_directory(handle.get(), false)->has_value());

    // fs::remove deletes only empty directories; it works here because nothing has been put
    // inside.
    fs::remove(dir / ".kelvarin");
    fs::create_directory(dir / "elsewhere");
    // The link leads to a real directory, so an open that followed it would succeed. It has to be
    // refused whether or not creation was asked for.
    fs::create_directory_symlink(dir / "elsewhere", dir / ".kelvarin");
    for (bool create : {false, true}) {
        auto linked = open_owner_metadata_directory(handle.get(), create);
        ASSERT_TRUE(linked.is_error());
        EXPECT_EQ(linked.error().kind(), ErrorKind::Io);
    }
    fs::remove(dir / ".kelvarin");
    write_file(dir / ".kelvarin", "");
    auto file = open_owner_metadata_directory(handle.get(), false);
    ASSERT_TRUE(file.is_error());
    EXPECT_EQ(file.error().kind(), ErrorKind::Io);
}

TEST_F(OwnerMarkerFilesTest, ReadingByPathJudgesSizeKindAndContent)
{
    // A missing metadata directory and, two lines on, an empty one both mean that there is no
    // marker, not that reading failed.
    EXPECT_FALSE(read_owner_marker_any_scope(dir.path(), kProjectOwnerMarker)->has_value());
    fs::create_directory(dir / ".kelvarin");
    EXPECT_FALSE(read_owner_marker_any_scope(dir.path(), kProjectOwnerMarker)->has_value());

    // Trailing spaces are valid JSON white space, so size is the only thing that changes: 4096
    // bytes are still read, and the one space added below makes 4097, which is refused.
    auto padded = marker_text(owner.archive_target());
    padded.resize(4096, ' ');
    put_marker(kArchiveOwnerMarker, padded);
    auto read = read_owner_marker_any_scope(dir.path(), kArchiveOwnerMarker);
    ASSERT_OK(read);
    EXPECT_EQ(**read, owner.archive_target());   // any scope is answered

    padded.push_back(' ');
    put_marker(kArchiveOwnerMarker, padded);
    EXPECT_ERROR_TEXT(read_owner_marker_any_scope(dir.path(), kArchiveOwnerMarker), "项目身份标记异常过大");

    // Opening a FIFO for reading normally waits for a writer. There is none here, so a reader that
    // opened it in the plain blocking way would hang this test.
    ASSERT_EQ(::mkfifo((dir / ".kelvarin" / "backup-owner.json").c_str(), 0600), 0);
    EXPECT_ERROR_TEXT(read_owner_marker_any_scope(dir.path(), kBackupOwnerMarker), "项目身份标记不是安全的普通文件");
    // The link's target is the 4097-byte archive marker. Had the link been followed, the message
    // would be the one about size, so this text shows that the link itself was refused.
    fs::create_symlink(dir / ".kelvarin" / "archive-owner.json", dir / ".kelvarin" / "project-owner.json");
    EXPECT_ERROR_TEXT(read_owner_marker_any_scope(dir.path(), kProjectOwnerMarker), "项目身份标记不是安全的普通文件");

    put_marker(kDirectoryOwnerMarker, "{\"schemaVersion\":1,");
    EXPECT_ERROR_TEXT(read_owner_marker_any_scope(dir.path(), kDirectoryOwnerMarker), "项目身份标记损坏，已停止写入");
    // Well formed and with a valid UUID, so only the version is wrong. It gets a text of its own,
    // apart from the one for damaged markers.
    put_marker(kDirectoryOwnerMarker, R"({"schemaVersion":2,"scope":"projectRoot","projectId":"p","rootId":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
    EXPECT_ERROR_TEXT(read_owner_marker_any_scope(dir.path(), kDirectoryOwnerMarker), "项目身份标记版本不受支持，请勿继续写入");
}

TEST_F(OwnerMarkerFilesTest, ReleasedMarkersDoNotMakeADirectoryOwned)
{
    EXPECT_FALSE(*directory_has_owner_marker(dir.path()));
    // These two stay in place during the loop below, so a true answer there comes from the marker
    // being tried and not from them.
    put_marker(kReleasedProjectOwnerMarker, marker_text(owner));
    put_marker(kReleasedBackupOwnerMarker, marker_text(owner.backup_target()));
    EXPECT_FALSE(*directory_has_owner_marker(dir.path()));
    // The same project root owner is written under each name, even the backup one: the scope
    // inside need not match the marker for the directory to count as owned.
    for (auto marker : {kDirectoryClaimMarker, kProjectCleanupLockMarker, kBackupOwnerMarker}) {
        put_marker(marker, marker_text(owner));
        EXPECT_TRUE(*directory_has_owner_marker(dir.path())) << marker;
        // Without this removal the first marker would still be there and make the later rounds
        // pass by itself.
        fs::remove(dir / std::string(marker));
    }
    // An unreadable marker gives an error and not `false`, so a caller cannot take the directory
    // for an unowned one.
    put_marker(kProjectCleanupLockMarker, "damaged");
    EXPECT_ERROR_TEXT(directory_has_owner_marker(dir.path()), "项目身份标记损坏，已停止写入");
}

}  // namespace
