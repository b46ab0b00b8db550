// Real crashes: a child process installs a marker and is killed at a chosen system call; the
// parent then finds what the crash left and checks that the next run converges or refuses.

#include "core/ownership/owner_marker_files.hpp"
#include "core/ownership/owner_marker_install.hpp"
#include "core/ownership/owner_markers.hpp"
#include "support/syscall_faults.hpp"
#include "support/pinned_directory_fixture.hpp"

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::testing::read_file;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::kOtherRootId;
using kelvarin::testing::kRootId;
using kelvarin::testing::PinnedDirectoryTest;
using kelvarin::testing::Volume;
namespace fs = std::filesystem;

namespace {


struct CrashCase {
    const char* what;
    bool exclusive;
    Sys call;
    int nth;                       // the child dies just before this call
    std::string read_without_owner;   // what a reader without an expected owner says afterwards
    std::string same_owner;           // the next install of the same owner
    std::string other_owner;          // an install of another owner, tried first ("" = not tried:
                                      // with nothing at the final name it would simply succeed)
    std::size_t metadata_entries;     // in `.kelvarin` at the end: a crashed temporary file is
                                      // taken away by the next install
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.what; }

const std::string kClaimedByAnother = "目录已被另一个项目抢先认领";
const std::string kExclusiveMismatch = "ExFAT 项目身份标记与当前项目不匹配，已保留给人工处理";
const std::string kNoRecord = "ExFAT 项目身份最终名已损坏且无恢复标记，已保留，需要人工处理";
const std::string kDamaged = "项目身份标记损坏，缺少外部身份依据，已停止自动恢复";

// Attribute writes on the exclusive road: the capability probe (1), the record (2), the move to
// "complete" (3). Flushes on the atomic road: the new `.kelvarin` (1), the temporary file (2),
// the directory after the rename (3).
const CrashCase kCrashCases[] = {
    {"atomic, before the rename", false, Sys::renameat2, 1, "", "", "", 1},
    {"atomic, after the rename", false, Sys::fsync, 3, "", "", kClaimedByAnother, 1},
    {"exclusive, before the record", true, Sys::fsetxattr, 2, kDamaged, kNoRecord, kNoRecord, 1},
    {"exclusive, record written, no content", true, Sys::write, 1, kDamaged, "", kExclusiveMismatch, 1},
    {"exclusive, content written, record still writing", true, Sys::fsetxattr, 3, "", "", kExclusiveMismatch, 1},
};

class OwnerMarkerCrashTest : public PinnedDirectoryTest, public ::testing::WithParamInterface<CrashCase> {
protected:
    StableDirectoryGuard pinned() { return pin("实际备份目录", GetParam().exclusive ? Volume::Exclusive : Volume::Atomic); }

    // Runs the install in a child that is killed just before the chosen call.
    void install_and_crash()
    {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto guard = pinned();
            SyscallFaults faults;
            faults.before_nth(GetParam().call, GetParam().nth, [] { ::raise(SIGKILL); });
            (void)install_owner_marker_at_guard(guard, kBackupOwnerMarker, owner);
            ::_exit(0);   // the kill point was never reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed";
    }

    ProjectOwner owner = ProjectOwner::project_root("p-1", kRootId).backup_target();
    ProjectOwner other = ProjectOwner::project_root("p-2", kOtherRootId).backup_target();
};

TEST_P(OwnerMarkerCrashTest, TheNextRunConvergesOrRefuses)
{
    const auto& c = GetParam();
    install_and_crash();
    auto guard = pinned();

    auto read = read_owner_marker_expected_at_guard(guard, kBackupOwnerMarker, std::nullopt);
    EXPECT_EQ(kelvarin::testing::error_text(read), c.read_without_owner);
    if (!c.other_owner.empty()) {
        EXPECT_EQ(kelvarin::testing::error_text(install_owner_marker_at_guard(guard, kBackupOwnerMarker, other)),
                  c.other_owner);
    }
    EXPECT_EQ(kelvarin::testing::error_text(install_owner_marker_at_guard(guard, kBackupOwnerMarker, owner)),
              c.same_owner);
    if (c.same_owner.empty()) {
        EXPECT_EQ(read_file(root() / std::string(kBackupOwnerMarker)), *owner_marker_bytes(owner));
        EXPECT_OK(read_owner_marker_expected_at_guard(guard, kBackupOwnerMarker, std::nullopt));
    }
    auto entries = std::distance(fs::directory_iterator(root() / ".kelvarin"), fs::directory_iterator());
    EXPECT_EQ(static_cast<std::size_t>(entries), c.metadata_entries);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, OwnerMarkerCrashTest, ::testing::ValuesIn(kCrashCases),
                         [](const auto& info) {
                             std::string name = info.param.what;
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                             return name;
                         });

}  // namespace
