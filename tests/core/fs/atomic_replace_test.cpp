/*
 * Replaces a file by way of a temporary in the same directory that is flushed and then renamed
 * over the final name, and sweeps up such temporaries when they were left behind. SyscallFaults
 * makes a write, flush or rename fail, or changes the directory just before one of them, while
 * FilesystemTypeOverride makes a directory report another filesystem type. The tests then look at
 * the error, at what the final path holds, and at whether a temporary remains.
 */
#include "core/fs/atomic_replace.hpp"

#include "core/fs/durability.hpp"
#include "platform/volumes/filesystem_type_override.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <cerrno>
#include <filesystem>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::platform::FilesystemTypeOverride;
using kelvarin::testing::read_file;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Lists temporaries and publish probes lying directly in `dir`. The marker may stand anywhere in a
// name, but the probe prefix must start it: rfind with position 0 looks at the beginning only.
std::vector<std::string> leftovers_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        auto name = entry.path().filename().string();
        if (name.find(".kvtmp-") != std::string::npos || name.rfind(kPublishProbePrefix, 0) == 0)
            names.push_back(name);
    }
    return names;
}

class AtomicReplace : public ::testing::Test {
protected:
    fs::path data() const { return dir / "data"; }
    fs::path presets() const { return dir / "data/presets.json"; }
    TempDir dir;
};

TEST_F(AtomicReplace, CreatesThenReplacesTheFile)
{
    ASSERT_OK(atomic_write_with_fixed_parent(presets(), "[1]", "预设文件"));   // creates the parent too
    EXPECT_EQ(read_file(presets()), "[1]");
    ASSERT_OK(atomic_write_with_fixed_parent(presets(), "[1,2]", "预设文件"));
    EXPECT_EQ(read_file(presets()), "[1,2]");
    EXPECT_TRUE(leftovers_in(data()).empty());
}

TEST_F(AtomicReplace, NeverReplacesALinkOrANonFile)
{
    fs::create_directories(data());
    write_file(dir / "target", "user file");
    fs::create_symlink(dir / "target", presets());
    // The link check of the path sees it first, before the look at the final name.
    EXPECT_ERROR_TEXT(atomic_write_with_fixed_parent(presets(), "[]", "预设文件"), "预设路径不安全:预设文件经过了符号链接目录");
    // The refusal leaves both sides alone: the link is still a link, and the file it leads to
    // keeps its content.
    EXPECT_TRUE(fs::is_symlink(presets()));
    EXPECT_EQ(read_file(dir / "target"), "user file");

    fs::remove(presets());
    fs::create_directory(presets());
    EXPECT_ERROR_TEXT(atomic_write_with_fixed_parent(presets(), "[]", "预设文件"), "预设路径不安全:预设文件已存在同名非文件路径");
    EXPECT_TRUE(leftovers_in(data()).empty());

    // The link's target does not exist, and the link is refused all the same rather than having a
    // parent directory created through it.
    fs::create_directory_symlink(dir / "elsewhere", dir / "linked-data");
    EXPECT_ERROR_TEXT(atomic_write_with_fixed_parent(dir / "linked-data/presets.json", "[]", "预设文件"),
                      "预设路径不安全:预设文件的根目录是符号链接");
}

TEST_F(AtomicReplace, IsRefusedOnExclusiveVolumesBeforeAnyTemporaryFile)
{
    write_file(dir / "keep", "");
    fs::create_directories(data());
    write_file(presets(), "old");
    FilesystemTypeOverride exclusive({{data(), "nfs"}});
    SyscallFaults faults;
    // Returning 0 lets the call go ahead, so the hook only watches. The null test comes first
    // because a string_view must not be built from a null pointer.
    faults.on(Sys::openat, [](const kelvarin::testing::SysCall& call) {
        EXPECT_TRUE(call.name == nullptr || std::string_view(call.name).find(".kvtmp-") == std::string_view::npos);
        return 0;
    });
    auto written = atomic_write_with_fixed_parent(presets(), "new", "预设文件", exclusive);
    EXPECT_ERROR_TEXT(written, "预设文件位于 ExFAT 等不支持安全替换的文件系统；请改用独占新建或不可变版本文件");
    EXPECT_EQ(written.error().kind(), ErrorKind::Other);
    EXPECT_EQ(read_file(presets()), "old");
    EXPECT_TRUE(leftovers_in(data()).empty());

    // An SMB mount gets its own message instead of the one for volumes without replacement.
    FilesystemTypeOverride smb({{data(), "cifs"}});
    EXPECT_ERROR_TEXT(atomic_write_with_fixed_parent(presets(), "new", "预设文件", smb),
                      "文件操作失败:" + std::string(kSmbProtocolRequiredText));
}

TEST_F(AtomicReplace, AFailedCommitKeepsTheOldFileAndRemovesTheTemporary)
{
    fs::create_directories(data());
    write_file(presets(), "old");
    struct Fault {
        Sys call;
        int errnum;
    };
    // The three faults hit the temporary's content, its flush and the publishing rename. In each
    // case the final name has not changed yet, so the old content must survive and only the
    // temporary has to be cleared away.
    for (auto fault : {Fault{Sys::write, ENOSPC}, Fault{Sys::fsync, EIO}, Fault{Sys::renameat2, EIO}}) {
        // Lives for one round, so that the fault of one round cannot reach into the next.
        SyscallFaults faults;
        faults.fail_nth(fault.call, 1, fault.errnum);
        auto written = atomic_write_with_fixed_parent(presets(), "new", "预设文件");
        ASSERT_TRUE(written.is_error());
        EXPECT_EQ(written.error().os_error(), fault.errnum);
        EXPECT_EQ(read_file(presets()), "old");
        EXPECT_TRUE(leftovers_in(data()).empty());
    }
}

TEST_F(AtomicReplace, OnlyADurableReplaceWaitsOnFlushes)
{
    // A flush that fails shows whether one was asked for: a file for this run only is still
    // replaced whole, a durable one is not published on an unflushed disk.
    fs::create_directories(data());
    for (auto persistence : {Persistence::Durable, Persistence::ThisRunOnly}) {
        write_file(presets(), "old");
        SyscallFaults faults;
        // The first flush is that of the temporary file, before the rename, so a durable replace
        // stops with the old file still in place.
        faults.fail_nth(Sys::fsync, 1, EIO);
        auto written = atomic_write_with_fixed_parent(presets(), "new", "预设文件", persistence);
        if (persistence == Persistence::Durable) {
            EXPECT_ERROR_TEXT(written, AppError::io(EIO).message());
            EXPECT_EQ(read_file(presets()), "old");
        } else {
            EXPECT_OK(written);
            EXPECT_EQ(read_file(presets()), "new");
        }
        EXPECT_TRUE(leftovers_in(data()).empty());
    }
}

TEST_F(AtomicReplace, DetectsAParentDirectorySwappedDuringThePublish)
{
    fs::create_directories(data());
    write_file(presets(), "old");
    SyscallFaults faults;
    // Just before the rename, the directory the path names is moved away and a new one put in
    // its place: the rename lands in the directory we hold, which is no longer at the path.
    faults.before_nth(Sys::renameat2, 1, [&] {
        fs::rename(data(), dir / "moved");
        fs::create_directory(data());
    });
    EXPECT_ERROR_TEXT(atomic_write_with_fixed_parent(presets(), "new", "预设文件"),
                      "预设路径不安全:预设文件的根目录在原子发布期间被替换");
    // The publish is not rolled back: the new content stays in the directory that was moved away,
    // and the one now at the path is left empty.
    EXPECT_EQ(read_file(dir / "moved/presets.json"), "new");
    EXPECT_TRUE(fs::is_empty(data()));
    EXPECT_TRUE(leftovers_in(dir / "moved").empty());
}

TEST_F(AtomicReplace, DetectsTheFinalFileReplacedDuringThePublish)
{
    fs::create_directories(data());
    write_file(presets(), "old");
    SyscallFaults faults;
    // The second flush is the directory's, right after the rename.
    faults.before_nth(Sys::fsync, 2, [&] {
        // Written outside the data directory and then renamed in, so that the final name switches
        // to a different file in one step instead of the published file being rewritten in place.
        write_file(dir / "theirs", "theirs");
        fs::rename(dir / "theirs", presets());
    });
    EXPECT_ERROR_TEXT(atomic_write_with_fixed_parent(presets(), "new", "预设文件"),
                      "预设路径不安全:预设文件的正式文件在原子发布期间被替换");
    // Whoever came last keeps the name: the error is reported, but the foreign file is neither
    // removed nor overwritten.
    EXPECT_EQ(read_file(presets()), "theirs");
    EXPECT_TRUE(leftovers_in(data()).empty());
}

TEST_F(AtomicReplace, NeedsAParentAndAFileName)
{
    EXPECT_ERROR_TEXT(atomic_write_with_fixed_parent("/", "x", "预设文件"), "预设路径不安全:预设文件缺少父目录或有效文件名");
    // Here the last component is "..", which names a directory and cannot serve as a file name;
    // "/" has no name at all.
    EXPECT_ERROR_TEXT(atomic_write_with_fixed_parent(dir / "..", "x", "预设文件"), "预设路径不安全:预设文件缺少父目录或有效文件名");
}

TEST_F(AtomicReplace, AStartUpSweepRemovesOnlyItsOwnStaleTemporaryFiles)
{
    const std::string id = "1b4e28ba-2fa1-4d2e-883f-0016d3cca427";
    fs::create_directories(data());
    // A stale name is a dot, the final file's name, the marker and a lowercase UUID. The sweep is
    // not tied to one file: the temporaries of presets.json and settings.json both go.
    const std::vector<std::string> stale = {".presets.json.kvtmp-" + id, ".settings.json.kvtmp-" + id};
    for (const auto& name : stale)
        write_file(data() / name, std::string(4096, 'x'));
    // Near misses of that pattern, together with the final file itself. Removing any of them would
    // delete something that is not an abandoned temporary.
    const std::vector<std::string> kept = {
        "presets.json",
        "presets.json.kvtmp-" + id,                                  // no leading dot
        ".presets.json.kvtmp-1B4E28BA-2FA1-4D2E-883F-0016D3CCA427",   // not a name this program makes
        ".presets.json.kvtmp-" + id + ".bak",
        ".kvtmp-" + id,                                              // no file name before the marker
        ".notes.kvtmp-x",
    };
    for (const auto& name : kept)
        write_file(data() / name, "keep");
    // The directory and the link carry fully matching names, so only their type keeps them from
    // being swept.
    fs::create_directory(data() / (".folder.kvtmp-" + id));
    fs::create_symlink("presets.json", data() / (".link.kvtmp-" + id));

    auto swept = remove_stale_replace_temporaries(data());
    ASSERT_OK(swept);
    EXPECT_EQ(*swept, stale.size());
    for (const auto& name : stale)
        EXPECT_FALSE(fs::exists(fs::symlink_status(data() / name))) << name;
    for (const auto& name : kept)
        EXPECT_EQ(read_file(data() / name), "keep") << name;
    EXPECT_TRUE(fs::is_directory(data() / (".folder.kvtmp-" + id)));
    EXPECT_TRUE(fs::is_symlink(data() / (".link.kvtmp-" + id)));
    // A second sweep counts 0, which shows that entries it passes over are not included in the
    // number returned.
    EXPECT_EQ(*remove_stale_replace_temporaries(data()), 0u);
}

}  // namespace
