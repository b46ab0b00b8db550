/*
 * Checks that each successful snapshot write adds a numbered file under
 * .kelvarin/project-snapshots, and that .kelvarin/project.json is created by the first write and
 * left alone by the next. The cases compare whole files with the pretty JSON of the project, so a
 * partial or overwritten file would show. One case replaces openat to take a name at the worst
 * moment, and another lets two threads write at once; in both, a writer that loses a name has to
 * move on to a higher one.
 */
#include "core/project/project_snapshot_writer.hpp"

#include "core/ownership/project_root_ownership.hpp"
#include "platform/syscalls.hpp"
#include "support/test_support.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <thread>

using namespace kelvarin;
using namespace kelvarin::core;
using namespace kelvarin::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFirst = ".kelvarin/project-snapshots/00000000000000000001.json";
constexpr const char* kSecond = ".kelvarin/project-snapshots/00000000000000000002.json";

// Apart from the root path, only the status varies, so snapshots of one root differ by status
// alone and their texts tell which call wrote a file.
models::Project project_at(const fs::path& root, std::string status = "active")
{
    models::Project project;
    project.id = "11111111-1111-4111-8111-111111111111";
    project.name = "项目";
    project.root_path = root.string();
    project.status = std::move(status);
    project.created_at = "2026-03-01T09:00:00+08:00";
    return project;
}

// Counts every entry in the directory, and gives 0 when the directory was never created.
std::size_t generations(const fs::path& root)
{
    auto dir = root / ".kelvarin/project-snapshots";
    return fs::exists(dir) ? std::distance(fs::directory_iterator(dir), fs::directory_iterator()) : 0;
}

TEST(ProjectSnapshotWriter, GenerationsAccumulateAndTheCompatibilityFileIsWrittenOnce)
{
    TempDir dir;
    auto first = project_at(dir.path());
    ASSERT_OK(write_project_snapshot_at_existing_root(first, dir.path()));
    EXPECT_EQ(read_file(dir / kFirst), models::to_pretty_json(first));
    EXPECT_EQ(read_file(dir / ".kelvarin/project.json"), models::to_pretty_json(first));
    // The mask keeps the nine permission bits; owner read and write is 0600, and owner_all below
    // is 0700.
    EXPECT_EQ(fs::status(dir / kFirst).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(dir / ".kelvarin").permissions() & fs::perms::all, fs::perms::owner_all);

    auto second = project_at(dir.path(), "completed");
    ASSERT_OK(write_project_snapshot_at_existing_root(second, dir.path()));
    EXPECT_EQ(read_file(dir / kSecond), models::to_pretty_json(second));
    EXPECT_EQ(read_file(dir / kFirst), models::to_pretty_json(first));
    EXPECT_EQ(read_file(dir / ".kelvarin/project.json"), models::to_pretty_json(first));
}

TEST(ProjectSnapshotWriter, RefusesWhatItCannotWriteSafely)
{
    {   // a directory where the compatibility file goes: the generation stays, the write fails
        TempDir dir;
        fs::create_directories(dir / ".kelvarin/project.json");
        EXPECT_ERROR_TEXT(write_project_snapshot_at_existing_root(project_at(dir.path()), dir.path()),
                          "项目快照兼容文件已被非普通文件占用，已停止写入");
        EXPECT_TRUE(fs::is_regular_file(dir / kFirst));
    }
    {   // over 1 MiB: refused before any generation exists
        TempDir dir;
        auto large = project_at(dir.path());
        // The name alone fills 1 MiB, so the JSON around it takes the snapshot over the limit.
        large.name = std::string(1024 * 1024, 'x');
        EXPECT_ERROR_TEXT(write_project_snapshot_at_existing_root(large, dir.path()), "项目快照过大，已停止写入");
        EXPECT_EQ(generations(dir.path()), 0u);
    }
    {   // no root: nothing is created
        TempDir dir;
        EXPECT_ERROR_TEXT(write_project_snapshot_at_existing_root(project_at(dir / "gone"), dir / "gone"),
                          "项目目录不存在或不可用");
        EXPECT_FALSE(fs::exists(dir / "gone"));
    }
}

// Another writer takes the name this one chose, between choosing and creating it.
fs::path g_racing_root;
int racing_openat(int dir, const char* path, int flags, mode_t mode)
{
    // O_EXCL picks out the creating open, and the path is the bare file name because the call is
    // relative to a directory descriptor. The rival's file is written first, so the real open
    // below fails with EEXIST. Clearing the root makes this happen once, and the attempt for the
    // next name goes through.
    if ((flags & O_EXCL) && std::string_view(path) == "00000000000000000001.json" && !g_racing_root.empty()) {
        write_file(g_racing_root / kFirst, models::to_pretty_json(project_at(g_racing_root, "creating")));
        g_racing_root.clear();
    }
    return platform::real_syscalls().openat(dir, path, flags, mode);
}

TEST(ProjectSnapshotWriter, ANameTakenMeanwhileIsSkipped)
{
    TempDir dir;
    g_racing_root = dir.path();
    auto table = platform::real_syscalls();
    table.openat = racing_openat;
    platform::ScopedSysCalls faults(table);
    auto project = project_at(dir.path());
    ASSERT_OK(write_project_snapshot_at_existing_root(project, dir.path()));
    EXPECT_EQ(read_file(dir / kSecond), models::to_pretty_json(project));
    EXPECT_NE(read_file(dir / kFirst), models::to_pretty_json(project));
}

TEST(ProjectSnapshotWriter, TwoWritersAtOnceNeverOverwriteEachOther)
{
    TempDir dir;
    // Takes sequence 1 in advance, so the threads start with the directory in place and compete
    // for the numbers from 2 up.
    ASSERT_OK(write_project_snapshot_at_existing_root(project_at(dir.path()), dir.path()));
    auto a = project_at(dir.path(), "completed");
    auto b = project_at(dir.path(), "archived");
    Result<void> ra, rb;
    std::thread ta([&] { ra = write_project_snapshot_at_existing_root(a, dir.path()); });
    std::thread tb([&] { rb = write_project_snapshot_at_existing_root(b, dir.path()); });
    ta.join();
    tb.join();
    // A writer that finds the other's generation newer than its own writes again above it, so
    // there may be more than one generation of each; every one is whole and none was replaced.
    bool saw_a = false, saw_b = false;
    for (const auto& entry : fs::directory_iterator(dir / ".kelvarin/project-snapshots")) {
        auto text = read_file(entry.path());
        if (entry.path().filename() == "00000000000000000001.json")
            continue;
        saw_a |= text == models::to_pretty_json(a);
        saw_b |= text == models::to_pretty_json(b);
        EXPECT_TRUE(text == models::to_pretty_json(a) || text == models::to_pretty_json(b)) << entry.path();
    }
    // Both snapshots must be on disk even if one call reports an error, which the last check
    // allows for at most one of them.
    EXPECT_TRUE(saw_a && saw_b);
    EXPECT_EQ(read_file(dir / kFirst), models::to_pretty_json(project_at(dir.path())));
    EXPECT_TRUE(!ra.is_error() || !rb.is_error());
}

TEST(ProjectSnapshotWriter, AnOwnedRootOfAnotherProjectIsRefusedBeforeAnythingIsWritten)
{
    TempDir dir;
    fs::create_directory(dir / "root");
    // The root is owned under ids that differ from the one project_at sets, so the project and its
    // root cannot match.
    auto root = create_project_root_ownership_with_id(dir / "root", "22222222-2222-4222-8222-222222222222",
                                                      "33333333-3333-4333-8333-333333333333");
    ASSERT_OK(root);
    EXPECT_ERROR_TEXT(write_project_snapshot_to_owned_root(project_at(dir / "root"), *root),
                      "项目快照与根目录身份不匹配");
}

}  // namespace
