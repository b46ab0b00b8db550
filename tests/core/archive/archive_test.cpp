/*
 * Exercises the steps around archiving a project folder: choosing the target, listing the files to
 * copy, and deciding whether the local copy may be deleted afterwards. The first tests build small
 * folder trees and compare results or exact refusal texts, with tables of cases where one rule has
 * several variants. The cleanup tests share a fixture that holds a project, its archive and an MHL
 * manifest, all agreeing at the start; a test then disturbs one of the three and expects the
 * matching refusal. Paths are made canonical first, so a symbolic link in the temporary folder's
 * own path cannot influence a result.
 */
#include "core/archive/archive_cleanup_checks.hpp"
#include "core/archive/archive_files.hpp"
#include "core/archive/archive_target.hpp"
#include "core/mhl/file_hash.hpp"
#include "core/mhl/mhl_writer.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core::archive;
using kelvarin::testing::error_text;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file_creating_folders;
namespace fs = std::filesystem;

namespace {

// Returns the relative names in the order archive_files gives them, so the callers check order as
// well as content. An error is recorded as a test failure and yields an empty list.
std::vector<std::string> listed(const fs::path& folder, const std::vector<std::string>& excludes = {})
{
    auto files = archive_files(folder, excludes);
    EXPECT_OK(files);
    std::vector<std::string> names;
    if (!files.is_error())
        for (const auto& file : files.value())
            names.push_back(std::string(file.source));
    return names;
}

// A project folder and its archive with an MHL listing every archived file.
class CleanupChecks : public ::testing::Test {
protected:
    // Writes the same two files to both sides, hashes the archived ones and records them in the
    // manifest. project.json exists only in the project: it belongs to the metadata directory,
    // which is not archived, and must not count as a new local file later.
    CleanupChecks()
    {
        for (const auto& base : {project_, archive_}) {
            write_file_creating_folders(base / "A001/clip.mov", "clip-bytes");
            write_file_creating_folders(base / ".hidden", "h");
        }
        write_file_creating_folders(project_ / ".kelvarin/project.json", "{}");
        std::vector<core::mhl::MhlEntry> entries;
        for (auto rel : {".hidden", "A001/clip.mov"}) {
            auto hash = core::mhl::xxh64_of_file(archive_ / rel);
            entries.push_back({rel, std::nullopt, fs::file_size(archive_ / rel), hash.value()});
        }
        const auto now = core::mhl::OffsetTime::local(std::chrono::system_clock::now());
        mhl_ = core::mhl::write_mhl_with_root_policy(archive_, core::mhl::MhlCreator::create(now, now), entries).value();
    }

    Result<void> cleanup(const std::vector<std::string>& excludes = {})
    {
        return ensure_archive_safe_to_cleanup(project_, archive_, mhl_, excludes);
    }

    TempDir dir_;
    // The project and archive folders have the same name, as they do when checked_archive_target
    // appends the project's name to the target.
    fs::path project_ = fs::canonical(dir_.path()) / "project";
    fs::path archive_ = fs::canonical(dir_.path()) / "archive" / "project";
    fs::path mhl_;
};

}  // namespace

TEST(CheckedArchiveTarget, PlacesTheFolderInsideTheTargetAndRefusesUnsafeTargets)
{
    TempDir dir;
    const auto base = fs::canonical(dir.path());
    fs::create_directories(base / "work/婚礼/sub");
    // A plain file that already has the project's name, so the archive folder could not be created
    // there.
    write_file_creating_folders(base / "disk/plain/婚礼", "x");
    fs::create_directories(base / "disk/linked");
    fs::create_directories(base / "elsewhere");
    fs::create_directory_symlink(base / "elsewhere", base / "disk/linked/婚礼");
    fs::create_directories(base / "disk/existing/婚礼");
    fs::create_directory_symlink(base / "disk", base / "disk-link");

    struct Case {
        fs::path target;
        std::string refusal;   // "" = accepted
    };
    // The project's name is appended to the target before judging. The parent "work" is therefore
    // refused, because work/婚礼 is the project itself. An existing real folder of that name is
    // accepted, while a link or a file in its place is not.
    const Case cases[] = {
        {base / "disk", ""},
        {base / "disk/existing", ""},
        {base / "work", "归档目标不能是项目目录本身或它的子目录"},           // the project's parent
        {base / "work/婚礼", "归档目标不能是项目目录本身或它的子目录"},      // the project itself
        {base / "work/婚礼/sub", "归档目标不能是项目目录本身或它的子目录"},  // inside the project
        {base / "disk/linked", "实际归档目录不能是符号链接，请选择安全的目标目录"},
        {base / "disk/plain", "实际归档目标已存在，但它不是目录"},
        {base / "disk-link", "归档目标不能使用符号链接，请选择实际目录"},
        {base / "missing", "归档目标不存在或不可用"},
    };
    for (const auto& c : cases) {
        auto actual = checked_archive_target(base / "work/婚礼", c.target);
        EXPECT_EQ(error_text(actual), c.refusal) << c.target;
        if (!actual.is_error()) {
            EXPECT_EQ(actual.value(), fs::canonical(c.target) / "婚礼");
        }
    }
}

TEST(ArchiveFiles, ListsRegularFilesInByteOrderAndSkipsTheMetadataDirectoryAndLinks)
{
    TempDir dir;
    const auto folder = fs::canonical(dir.path());
    write_file_creating_folders(folder / "b.txt", "b");
    write_file_creating_folders(folder / "B.txt", "BB");
    write_file_creating_folders(folder / ".DS_Store", "x");
    write_file_creating_folders(folder / "deep/.kelvarin/kept", "k");
    write_file_creating_folders(folder / ".KELVARIN/inside", "the top-level metadata directory in any letter case");
    write_file_creating_folders(folder / ".kelvarin/project.json", "{}");
    fs::create_symlink(folder / "b.txt", folder / "link.txt");
    fs::create_directory_symlink(folder / "deep", folder / "deep-link");
    // A FIFO is neither a link nor a regular file. It must be left out, since reading one without
    // a writer would block.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);

    // The order follows byte values: "." is 0x2E, "B" 0x42, "b" 0x62 and "d" 0x64. Only the
    // metadata directory at the top is skipped; the one under deep is ordinary content.
    EXPECT_EQ(listed(folder), (std::vector<std::string>{".DS_Store", "B.txt", "b.txt", "deep/.kelvarin/kept"}));
    auto files = archive_files(folder, {}).value();
    // Index 1 is B.txt, whose content "BB" has two bytes.
    EXPECT_EQ(files[1].size, 2u);
    EXPECT_TRUE(files[1].modified.has_value());
}

TEST(ArchiveFiles, NormalisesExclusionsBeforeMatchingWholeComponents)
{
    TempDir dir;
    const auto folder = fs::canonical(dir.path());
    for (auto rel : {"Proxy/a.mov", "Proxy/sub/b.mov", "Proxies/c.mov", "x/y/z.wav", "top.txt"})
        write_file_creating_folders(folder / rel, "1");

    const std::vector<std::string> all = {"Proxies/c.mov", "Proxy/a.mov", "Proxy/sub/b.mov", "top.txt", "x/y/z.wav"};
    struct Case {
        std::vector<std::string> excludes;
        std::vector<std::string> kept;
    };
    // Outer slashes are removed and backslashes become slashes before matching, and an entry may
    // name a folder or a single file. "Prox" is only the beginning of two names and matches
    // neither, so everything is kept.
    const Case cases[] = {
        {{"/Proxy/"}, {"Proxies/c.mov", "top.txt", "x/y/z.wav"}},   // the folder, not its look-alike sibling
        {{"proxy"}, all},                                          // letter case counts
        {{"x\\y"}, {"Proxies/c.mov", "Proxy/a.mov", "Proxy/sub/b.mov", "top.txt"}},
        {{"///"}, all},                                            // only slashes: nothing
        {{"Proxy/sub/b.mov", "top.txt"}, {"Proxies/c.mov", "Proxy/a.mov", "x/y/z.wav"}},
        {{"Prox"}, all},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listed(folder, c.excludes), c.kept) << ::testing::PrintToString(c.excludes);
}

TEST(ArchiveFiles, ANameThatIsNotUtf8IsRefusedByNameUnlessExcluded)
{
    TempDir dir;
    const auto folder = fs::canonical(dir.path());
    write_file_creating_folders(folder / "A001/clip.mov", "1");
    // The literal is split because the c of clip would otherwise be read as part of the hex
    // escape. Each of the two invalid bytes is shown as one U+FFFD in the message.
    write_file_creating_folders(folder / "A001/\xff\xfe" "clip.mov", "2");
    EXPECT_ERROR_TEXT(archive_files(folder, {}),
                      "项目里的文件“A001/\uFFFD\uFFFDclip.mov”的名称不是有效的 UTF-8 文本，归档无法按原名保存；请把这个文件改名后再归档");
    // An exclusion is matched against the name as displayed, with the replacement characters, so
    // the name from the error message can be used to leave the file out.
    EXPECT_EQ(listed(folder, {"A001/\uFFFD\uFFFDclip.mov"}), (std::vector<std::string>{"A001/clip.mov"}));

    // A folder name that is not UTF-8 names the file beneath it.
    write_file_creating_folders(folder / "raw\xe9/take.wav", "3");   // a Latin-1 folder name
    // A001 is excluded because its bad file name would otherwise be reported as well; now only the
    // folder name can cause the refusal.
    EXPECT_ERROR_TEXT(archive_files(folder, {"A001"}),
                      "项目里的文件“raw\uFFFD/take.wav”的名称不是有效的 UTF-8 文本，归档无法按原名保存；请把这个文件改名后再归档");
}

TEST_F(CleanupChecks, AnArchiveThatMatchesTheLocalFolderAllowsTheCleanup)
{
    EXPECT_OK(cleanup());
    // A file deleted locally after the archive does not matter.
    fs::remove(project_ / ".hidden");
    EXPECT_OK(cleanup());
}

TEST_F(CleanupChecks, ExclusionsRefuseBeforeAnythingIsRead)
{
    fs::remove_all(archive_);   // nothing to read: the refusal must come first
    EXPECT_ERROR_TEXT(cleanup({"Proxy"}), "本次归档排除了本地目录，无法安全清理整个项目；请保留本地副本");
    // Without exclusions the same missing archive gives a different text, which proves that the
    // refusal above came before any look at the archive.
    EXPECT_ERROR_TEXT(cleanup(), "归档目标当前不可用，不能清理本地副本");
}

TEST_F(CleanupChecks, NewOrChangedLocalFilesBlockTheCleanup)
{
    write_file_creating_folders(project_ / "A001/.new-hidden", "n");
    EXPECT_ERROR_TEXT(cleanup(), "本地项目有归档后新增文件“A001/.new-hidden”，不能清理本地副本");
    // Removed again so that the new file does not hide the refusals expected next.
    fs::remove(project_ / "A001/.new-hidden");
    // Both contents have ten bytes, so only comparing the content can reveal the change. The later
    // "clip" differs in size too and gets the same message.
    write_file_creating_folders(project_ / "A001/clip.mov", "clip-BYTES");   // same size, other content
    EXPECT_ERROR_TEXT(cleanup(), "本地文件“A001/clip.mov”在归档后发生变化，不能清理本地副本");
    write_file_creating_folders(project_ / "A001/clip.mov", "clip");
    EXPECT_ERROR_TEXT(cleanup(), "本地文件“A001/clip.mov”在归档后发生变化，不能清理本地副本");
}

TEST_F(CleanupChecks, ADamagedArchiveOrAManifestOutsideItRefuses)
{
    // The size stays the same, so the damage is found only by hashing the archived file again.
    // Just the two ends of the message are compared, leaving the detail in brackets open.
    write_file_creating_folders(archive_ / "A001/clip.mov", "clip-BYTES");
    auto damaged = cleanup();
    ASSERT_TRUE(damaged.is_error());
    EXPECT_TRUE(damaged.error().message().starts_with("归档副本重新校验未通过：A001/clip.mov（")) << error_text(damaged);
    EXPECT_TRUE(damaged.error().message().ends_with("），请保留本地副本"));

    // A faithful copy of the manifest is refused for its place alone. The archive is still damaged
    // here, yet the message speaks of the manifest, so its location is checked before the files
    // are hashed.
    const auto outside = archive_.parent_path() / "outside.mhl";
    fs::copy_file(mhl_, outside);
    EXPECT_ERROR_TEXT(ensure_archive_safe_to_cleanup(project_, archive_, outside, {}),
                      "归档校验清单不属于当前归档目标，不能清理本地副本");
    EXPECT_ERROR_TEXT(ensure_archive_safe_to_cleanup(project_, archive_, archive_ / "none.mhl", {}),
                      "找不到归档校验清单，不能清理本地副本");
}

TEST_F(CleanupChecks, AManifestThatIsNotARegularFileIsRefusedWithoutBlocking)
{
    const auto fifo = archive_ / "planted.mhl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The call
    // returning at all is therefore part of what is tested.
    EXPECT_TRUE(ensure_archive_safe_to_cleanup(project_, archive_, fifo, {}).is_error());
}

TEST_F(CleanupChecks, TheReconciliationWantsARegularManifestWithTheRecordedTotals)
{
    // Ten bytes of clip.mov plus the single byte of .hidden make 11, the total for the two files
    // in the manifest. One file too many in the record is enough for a refusal.
    const auto bytes = fs::file_size(archive_ / "A001/clip.mov") + 1;
    EXPECT_OK(ensure_archive_manifest_valid(archive_, mhl_, 2, bytes));
    EXPECT_ERROR_TEXT(ensure_archive_manifest_valid(archive_, mhl_, 3, bytes),
                      "归档校验清单的文件数或字节数与项目记录不一致");
    const auto link = archive_ / "link.mhl";
    // The link points to the valid manifest and lies inside the archive. The reconciliation still
    // refuses it, because it demands a regular file and does not follow links.
    fs::create_symlink(mhl_, link);
    EXPECT_ERROR_TEXT(ensure_archive_manifest_valid(archive_, link, 2, bytes),
                      "归档校验清单不是安全的普通文件，不能恢复旧清理记录");
    // The cleanup check follows the same link: it still resolves inside the archive.
    EXPECT_OK(ensure_archive_safe_to_cleanup(project_, archive_, link, {}));
}
