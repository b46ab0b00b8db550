#include "core/mhl/proven_digests.hpp"

#include "core/encoding/hashing.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

using namespace kelvarin;
using namespace kelvarin::core::mhl;
using kelvarin::core::xxh64;
using kelvarin::platform::UniqueFd;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The digest of `path` through `proven`, looked at `seconds_later` after now (a file written a
// moment ago stands for one written that long before the look), and whether the file was read.
struct Digested {
    std::uint64_t digest = 0;
    bool read = false;
};
Digested digest(ProvenDigests& proven, const fs::path& path, std::string_view relative, time_t seconds_later)
{
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_GE(file.get(), 0);
    auto look = look_at_file(file.get());
    EXPECT_OK(look);
    look->asked_at.tv_sec += seconds_later;
    SyscallFaults faults;
    auto digest = proven.digest(relative, std::move(file), *look);
    EXPECT_OK(digest);
    return {digest.is_error() ? 0 : *digest, faults.count(Sys::read) > 0};
}

void keep_times(const fs::path& path, const struct stat& before)
{
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Rewrites `path` in place with `content`, its modification time put back. The test's first look
// stands an hour after the file was made, so the rewrite must leave a change time of its own: a
// write in the clock tick of the one before leaves it as it was (which a real look that soon
// after the write never trusts), so the rewrite is repeated until the tick has passed.
void rewrite_keeping_times(const fs::path& path, std::string_view content)
{
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    struct stat after {};
    do {
        write_file(path, content);
        keep_times(path, before);
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
    } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
}

}  // namespace

// A second proof reads a file again only when it may differ from what the first one read: its
// bytes rewritten in place (its modification time put back, the change time still moves), the
// name given to another file, or times too recent to tell a later write from the last one.
TEST(ProvenDigests, AFileIsReadAgainOnlyWhenItMayHaveChanged)
{
    constexpr time_t kHourLater = 3600;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;   // between the two proofs
        time_t first_look_later;
        const char* second_name;                       // the name asked for the second time
        bool read_again;
        const char* content_after;
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&) {}, kHourLater, "a.jpg", false, "sixteen bytes!!!"},
        {"same size rewritten, time put back", [](const fs::path& path) { rewrite_keeping_times(path, "SIXTEEN BYTES!!!"); },
         kHourLater, "a.jpg", true, "SIXTEEN BYTES!!!"},
        {"another file under the name",
         [](const fs::path& path) {
             struct stat before {};
             ASSERT_EQ(::stat(path.c_str(), &before), 0);
             write_file(path.string() + ".new", "sixteen bytes!!?");
             keep_times(path.string() + ".new", before);
             fs::rename(path.string() + ".new", path);
         },
         kHourLater, "a.jpg", true, "sixteen bytes!!?"},
        {"written just before the first look", [](const fs::path&) {}, 0, "a.jpg", true, "sixteen bytes!!!"},
        {"asked for under another name", [](const fs::path&) {}, kHourLater, "b.jpg", true, "sixteen bytes!!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "a.jpg";
        write_file(path, "sixteen bytes!!!");
        ProvenDigests proven;
        const auto first = digest(proven, path, "a.jpg", c.first_look_later);
        EXPECT_TRUE(first.read);
        EXPECT_EQ(first.digest, xxh64(std::string_view("sixteen bytes!!!")));
        c.change(path);
        const auto second = digest(proven, path, c.second_name, kHourLater);
        EXPECT_EQ(second.read, c.read_again);
        EXPECT_EQ(second.digest, xxh64(std::string_view(c.content_after)));
    }
}
