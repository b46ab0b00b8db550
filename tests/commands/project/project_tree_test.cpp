/*
 * Checks the walk that turns a project folder into a tree of subfolders with file counts and
 * sizes, plus a flat list of the files counted. Each test lays out a small folder, scans it and
 * compares the tree as text lines, one for the root and one per folder. The tests cover what is
 * left out of the count, the order of folders, and the two ways a walk fails: a folder it cannot
 * read, and an owned folder nested inside. The last test swaps in a system call table that deletes
 * an entry in the middle of the walk.
 */
#include "commands/project/project_tree.hpp"

#include "core/ownership/owned_nesting.hpp"
#include "core/ownership/owner_identity.hpp"
#include "core/ownership/owner_marker_files.hpp"
#include "platform/syscalls.hpp"
#include "support/pinned_directory_fixture.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

// "relativePath files/bytes" per node, depth first.
void flatten(const std::vector<models::DirectoryNode>& nodes, std::vector<std::string>& out)
{
    for (const auto& node : nodes) {
        // A folder's figures come from the node itself and are not summed here, so the lines show
        // whether the scan has added up the levels below.
        out.push_back(node.relative_path + " " + std::to_string(node.file_count) + "/" +
                      std::to_string(node.total_bytes));
        flatten(node.children, out);
    }
}

std::vector<std::string> lines_of(const commands::ProjectTreeScan& scan)
{
    std::vector<std::string> out{"root " + std::to_string(scan.file_count) + "/" + std::to_string(scan.total_bytes)};
    flatten(scan.directory_tree, out);
    return out;
}

using Lines = std::vector<std::string>;

std::string bytes(std::size_t n) { return std::string(n, 'x'); }

// A valid AppleDouble companion: header, one entry (id 9) whose range follows the table.
std::string appledouble()
{
    // The length is passed because the bytes contain zeros, and a string built without it would
    // end at the first one.
    std::string file("\x00\x05\x16\x07\x00\x02\x00\x00", 8);
    file += std::string(16, '\0');
    file += std::string("\x00\x01", 2);
    // The parts before "ok" take 8 + 16 + 2 + 12 = 38 bytes. Adding to or shortening any of them
    // would move "ok" away from the range this entry gives.
    file += std::string("\x00\x00\x00\x09\x00\x00\x00\x26\x00\x00\x00\x02", 12);
    file += "ok";
    return file;
}

TEST(ProjectTree, CountsFilesBeneathEachFolder)
{
    TempDir dir;
    write_file(dir / "ten.txt", bytes(10));
    fs::create_directories(dir / "A" / "B");
    write_file(dir / "A" / "five.bin", bytes(5));
    auto scan = commands::scan_project(dir.path());
    ASSERT_OK(scan);
    // Figures include everything below a folder, so the root has 10 + 5 = 15 bytes. B holds
    // nothing and is listed all the same.
    EXPECT_EQ(lines_of(*scan), (Lines{"root 2/15", "A 1/5", "A/B 0/0"}));
    ASSERT_EQ(scan->directory_tree.size(), 1u);
    EXPECT_EQ(scan->directory_tree[0].name, "A");
    EXPECT_EQ(scan->directory_tree[0].children.at(0).name, "B");
}

// The files counted are named by their path below the root, at every depth, also when the root is
// named with a trailing slash: the totals stored from the walk name exactly these.
TEST(ProjectTree, CountedFilesAreNamedByTheirPathBelowTheRoot)
{
    TempDir dir;
    write_file(dir / "ten.txt", bytes(10));
    fs::create_directories(dir / "A" / "B" / "C");
    write_file(dir / "A" / "five.bin", bytes(5));
    write_file(dir / "A" / "B" / "C" / "one.bin", bytes(1));
    // With a trailing slash, cutting the root off by its length could lose the first letter of
    // each path or leave a slash in front.
    for (const auto& root : {dir.path(), fs::path(dir.path().string() + "/")}) {
        auto scan = commands::scan_project(root);
        ASSERT_OK(scan);
        std::vector<std::pair<std::string, std::uint64_t>> files;
        for (const auto& file : scan->files)
            files.emplace_back(file.path, file.size);
        // The walk promises no order for the files, just for the folders of the tree.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::pair<std::string, std::uint64_t>>{
                             {"A/B/C/one.bin", 1}, {"A/five.bin", 5}, {"ten.txt", 10}}))
            << root;
        // The one byte in C shows up at every level above it: 1 in C and B, 5 + 1 = 6 in A and 16
        // at the root.
        EXPECT_EQ(lines_of(*scan), (Lines{"root 3/16", "A 2/6", "A/B 1/1", "A/B/C 1/1"})) << root;
    }
}

TEST(ProjectTree, ARootThatIsNoDirectoryIsEmpty)
{
    TempDir dir;
    write_file(dir / "file", "x");
    // A root that is missing or is a plain file gives an empty result and no error, so callers who
    // need to tell these from an empty project have to check beforehand.
    for (const auto& root : {dir / "missing", dir / "file"}) {
        auto scan = commands::scan_project(root);
        ASSERT_OK(scan);
        EXPECT_EQ(lines_of(*scan), Lines{"root 0/0"});
    }
}

TEST(ProjectTree, FoldersSortByLowerCasedNameAndKeepListingOrderOnTies)
{
    TempDir dir;
    for (auto name : {"C", "a", "B", "é", "Z"})
        fs::create_directory(dir / name);
    auto scan = commands::scan_project(dir.path());
    ASSERT_OK(scan);
    // Lower-casing puts "a" before "B"; a plain byte order would list the capitals first. The
    // accented letter sorts by its code, after Z, and not beside e.
    EXPECT_EQ(lines_of(*scan), (Lines{"root 0/0", "a 0/0", "B 0/0", "C 0/0", "Z 0/0", "é 0/0"}));

    // Two names with one lower-cased form: whichever the directory lists first comes first.
    TempDir ties;
    // Needs a file system that tells upper from lower case; elsewhere the second folder would not
    // be created.
    fs::create_directory(ties / "x");
    fs::create_directory(ties / "X");
    std::vector<std::string> listed;
    // The directory is not changed between this listing and the scan, so both are taken to see the
    // same order. The sort has to be stable to keep it.
    for (const auto& entry : fs::directory_iterator(ties.path()))
        listed.push_back(entry.path().filename());
    auto tie_scan = commands::scan_project(ties.path());
    ASSERT_OK(tie_scan);
    EXPECT_EQ(tie_scan->directory_tree.at(0).name, listed.at(0));
    EXPECT_EQ(tie_scan->directory_tree.at(1).name, listed.at(1));
}

TEST(ProjectTree, LinksAreNeitherFollowedNorCounted)
{
    TempDir dir;
    TempDir outside;
    write_file(outside / "big", bytes(1000));
    fs::create_directory(dir / "A");
    write_file(dir / "A" / "one", bytes(1));
    // One link to a folder and one to a file: following either would add the 1000 bytes from
    // outside.
    fs::create_directory_symlink(outside.path(), dir / "linked-dir");
    fs::create_symlink(outside / "big", dir / "A" / "linked-file");
    auto scan = commands::scan_project(dir.path());
    ASSERT_OK(scan);
    EXPECT_EQ(lines_of(*scan), (Lines{"root 1/1", "A 1/1"}));

    // A root given through a link is walked: the caller decides whether that is allowed.
    fs::create_directory_symlink(dir.path(), outside / "root-link");
    auto through = commands::scan_project(outside / "root-link");
    ASSERT_OK(through);
    EXPECT_EQ(lines_of(*through), (Lines{"root 1/1", "A 1/1"}));
}

TEST(ProjectTree, TheMetadataDirectoryIsSkippedOnlyAtTheRoot)
{
    TempDir dir;
    fs::create_directories(dir / ".kelvarin" / "project-snapshots");
    write_file(dir / ".kelvarin" / "project-owner.json", bytes(50));
    // The same name one level down is an ordinary folder and is counted.
    fs::create_directories(dir / "A" / ".kelvarin");
    write_file(dir / "A" / ".kelvarin" / "x", bytes(3));
    write_file(dir / ".DS_Store", bytes(4));
    auto scan = commands::scan_project(dir.path());
    ASSERT_OK(scan);
    // The 7 bytes are 4 from .DS_Store and 3 from the nested folder. The 50 bytes of the owner
    // file at the root are missing from the sum.
    EXPECT_EQ(lines_of(*scan), (Lines{"root 2/7", "A 1/3", "A/.kelvarin 1/3"}));
}

TEST(ProjectTree, TheMetadataCompanionIsSkippedOnlyWhenValid)
{
    TempDir dir;
    fs::create_directory(dir / ".kelvarin");
    write_file(dir / "._.kelvarin", appledouble());
    auto valid = commands::scan_project(dir.path());
    ASSERT_OK(valid);
    EXPECT_EQ(lines_of(*valid), Lines{"root 0/0"});

    // Same name, but the content is no longer a companion file, so it counts as a file of the user
    // with its 40 bytes.
    write_file(dir / "._.kelvarin", bytes(40));
    auto invalid = commands::scan_project(dir.path());
    ASSERT_OK(invalid);
    EXPECT_EQ(lines_of(*invalid), Lines{"root 1/40"});
}

TEST(ProjectTree, OtherEntriesAreIgnoredAndNonUtf8NamesShowReplaced)
{
    TempDir dir;
    // A pipe is neither a file nor a folder and appears nowhere in the result.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "bad\xff" "name");
    write_file(dir / "bad\xff" "name" / "f", bytes(2));
    auto scan = commands::scan_project(dir.path());
    ASSERT_OK(scan);
    // The file inside is still counted, so the walk opens the folder by its real bytes and
    // replaces the bad one just for display.
    EXPECT_EQ(lines_of(*scan), (Lines{"root 1/2", "bad\uFFFDname 1/2"}));
    EXPECT_EQ(scan->directory_tree.at(0).name, "bad\uFFFDname");
}

// The walk that counts is also the one that looks for owned folders inside: wherever one lies
// (deep down, inside the project's own metadata), it refuses exactly as the check of nested owned
// directories does on its own, and only there.
TEST(ProjectTree, AnOwnedFolderInsideFailsTheWalkAsTheNestingCheckRefusesIt)
{
    // Turns a folder into an owned one by writing the marker that belongs to the given kind of
    // owner. The marker constant is a path relative to the folder.
    const auto mark = [](const fs::path& dir, std::string_view marker, const core::ProjectOwner& owner) {
        fs::create_directories(dir / ".kelvarin");
        write_file(dir / std::string(marker), core::owner_marker_bytes(owner).value());
    };
    // Has another project id and root id than the scanned project, so its markers cannot be taken
    // for the project's own.
    const auto other = core::ProjectOwner::project_root("p2", kOtherRootId);
    constexpr std::string_view kRefused = "项目目录内部还包含另一个项目、归档或备份目录，不能继续危险操作";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string_view error;   // "" = counted
    };
    const Case cases[] = {
        {"the project's own marker", [&](const fs::path&) {}, ""},
        {"a metadata-named folder without a marker",
         [&](const fs::path& root) { fs::create_directories(root / "A" / ".KELVARIN"); }, ""},
        {"a link to an owned folder",
         [&](const fs::path& root) {
             // Lies beside the root, not below it, so the link is the one way to reach it.
             mark(root.parent_path() / "elsewhere", core::kProjectOwnerMarker, other);
             fs::create_directory_symlink(root.parent_path() / "elsewhere", root / "A" / "link");
         },
         ""},
        {"another project's root just inside",
         [&](const fs::path& root) { mark(root / "B", core::kProjectOwnerMarker, other); }, kRefused},
        {"an archive deep down",
         [&](const fs::path& root) { mark(root / "A" / "x" / "y", core::kArchiveOwnerMarker, other.archive_target()); },
         kRefused},
        {"a backup beside counted files",
         [&](const fs::path& root) { mark(root / "A", core::kBackupOwnerMarker, other.backup_target()); }, kRefused},
        {"an owned folder inside the project's own metadata",
         [&](const fs::path& root) {
             // The count skips the project's own metadata folder, but the search for owned folders
             // has to go into it.
             mark(root / ".kelvarin" / "project-snapshots" / "kept", core::kProjectOwnerMarker, other);
         },
         kRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The project is a subfolder of the temporary directory, which leaves room beside it for
        // the folder the link case points to.
        const auto root = fs::canonical(dir.path()) / "project";
        mark(root, core::kProjectOwnerMarker, core::ProjectOwner::project_root("p1", kRootId));
        // Runs before the case's own step, which in the link case needs A to exist already.
        write_file_creating_folders(root / "A" / "a.bin", bytes(4));
        c.make(root);
        auto scan = commands::scan_project(root);
        auto nested = core::ensure_no_nested_owned_directories(root, "项目目录");
        // The scan and the separate check are compared with the same text, so neither can change
        // its verdict or wording without the other.
        EXPECT_EQ(scan.is_error() ? scan.error().message() : "", c.error);
        EXPECT_EQ(nested.is_error() ? nested.error().message() : "", c.error);
    }
}

TEST(ProjectTree, AnUnreadableFolderFailsTheWholeWalk)
{
    // Permission bits do not stop root from reading, so the locked folder would be listed and the
    // test would fail for the wrong reason.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every directory";
    TempDir dir;
    fs::create_directories(dir / "A" / "locked");
    ASSERT_EQ(::chmod((dir / "A" / "locked").c_str(), 0), 0);
    // The folder is unlocked right after the scan and before any assertion can leave the test, so
    // that the temporary directory can be cleaned up.
    auto scan = commands::scan_project(dir.path());
    ::chmod((dir / "A" / "locked").c_str(), 0700);
    ASSERT_TRUE(scan.is_error());
    EXPECT_EQ(scan.error().code(), "io");
}

// The entry a walk removes as it looks at it: before its look (gone between its folder's listing and
// its own look) or just after (a folder gone between its look and its own listing), as when a file
// or folder is deleted or moved away while the page lists the tree.
struct Vanishing {
    // Just the last part of the path, so the name must occur once in the tree under test.
    std::string name;
    bool after_look = false;
};
// Shared between the test, which sets the entry, and the replaced call, which clears it when it
// strikes. An empty value means that nothing is left to remove.
std::optional<Vanishing>& vanishing()
{
    static std::optional<Vanishing> entry;
    return entry;
}

const platform::SysCalls& removing_at_look()
{
    // Starts from the real calls and replaces one, so the rest of the walk runs against the file
    // system as usual.
    static const platform::SysCalls table = [] {
        auto calls = platform::real_syscalls();
        calls.fstatat = [](int dirfd, const char* path, struct stat* out, int flags) {
            const bool named = vanishing() && vanishing()->name == fs::path(path).filename().string();
            const bool after = named && vanishing()->after_look;
            // Cleared before anything is removed, so that it happens once, and an empty entry
            // tells the test that the look took place. The timing was copied out above, because it
            // cannot be read after this.
            if (named)
                vanishing().reset();
            if (named && !after)
                fs::remove_all(path);
            // If the entry was removed before, the real call now reports it missing. Otherwise the
            // walk gets valid details of something that is deleted right after.
            const int looked = platform::real_syscalls().fstatat(dirfd, path, out, flags);
            if (after)
                fs::remove_all(path);
            // In the second case the caller still sees success, so it learns that the folder is
            // gone when it tries to list it.
            return looked;
        };
        return calls;
    }();
    return table;
}

// The tree lists what stands, whatever went away meanwhile: a file, a folder with a file in it at
// its look or at its listing, and a file deep below; nothing gone is counted and nothing else lost.
TEST(ProjectTree, AnEntryGoneWhileTheTreeIsListedIsNoLongerThere)
{
    // The full tree holds 5 files and 1 + 5 + 100 + 1 + 1000 = 1107 bytes. Losing gone.mov leaves
    // 1007, and losing the folder "full" leaves 107 whether it goes before or after its look.
    // Without deep.bin, B stays in the list with 0/0, while a removed B has no line at all.
    const std::pair<Vanishing, Lines> cases[] = {
        {{"gone.mov"}, Lines{"root 4/1007", "A 3/1006", "A/B 1/1", "A/full 1/1000"}},
        {{"B"}, Lines{"root 4/1106", "A 3/1105", "A/full 1/1000"}},
        {{"full"}, Lines{"root 4/107", "A 3/106", "A/B 1/1"}},
        {{"full", true}, Lines{"root 4/107", "A 3/106", "A/B 1/1"}},
        {{"deep.bin"}, Lines{"root 4/1106", "A 3/1105", "A/B 0/0", "A/full 1/1000"}},
    };
    for (const auto& [gone, listed] : cases) {
        const auto label = gone.name + (gone.after_look ? " after its look" : "");
        TempDir dir;
        write_file(dir / "one.txt", bytes(1));
        fs::create_directories(dir / "A" / "B");
        fs::create_directories(dir / "A" / "full");
        write_file(dir / "A" / "five.bin", bytes(5));
        write_file(dir / "A" / "gone.mov", bytes(100));
        write_file(dir / "A" / "B" / "deep.bin", bytes(1));
        write_file(dir / "A" / "full" / "inside.bin", bytes(1000));
        // Set after the files are written and right before the walk, so that the walk is what
        // triggers the removal.
        vanishing() = gone;
        std::optional<commands::ProjectTreeScan> scan;
        {
            // Replaces the calls for this block alone; the checks below run with the real ones
            // again.
            platform::ScopedSysCalls removing(removing_at_look());
            auto walked = commands::scan_project(dir.path());
            ASSERT_FALSE(walked.is_error()) << label << ": " << walked.error().message();
            scan = walked.release_value();
        }
        // An entry still set means the hook did not strike, and the case would then say nothing
        // about vanishing entries.
        EXPECT_FALSE(vanishing()) << label << " was never looked at";
        EXPECT_EQ(lines_of(*scan), listed) << label;
        // The totals alone could agree by chance, so each listed file is also looked up on disk.
        for (const auto& file : scan->files)
            EXPECT_TRUE(fs::exists(dir / file.path)) << label << ": " << file.path;
    }
}

}  // namespace
