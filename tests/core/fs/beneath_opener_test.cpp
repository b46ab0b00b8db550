#include "core/fs/beneath_opener.hpp"

#include "platform/io_error_kind.hpp"
#include "support/syscall_faults.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <unistd.h>

using namespace kelvarin;
using namespace kelvarin::core;
using kelvarin::testing::Sys;
using kelvarin::testing::SyscallFaults;
using kelvarin::testing::TempDir;
using kelvarin::testing::write_file;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLabel = "源文件";

std::string content_of(Result<platform::UniqueFd> file)
{
    EXPECT_OK(file);
    if (file.is_error())
        return {};
    char buffer[64] = {};
    auto got = ::read(file->get(), buffer, sizeof buffer);
    return got < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(got));
}

class BeneathOpenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "card/DCIM/100");
        for (auto name : {"one", "two"})
            write_file(dir / "card/DCIM/100" / name, std::string("old ") + name);
    }
    // An opener that has read a file of DCIM/100, so it holds every folder on the way.
    BeneathOpener holding_the_folders()
    {
        BeneathOpener files(dir / "card");
        EXPECT_EQ(content_of(files.open_file("DCIM/100/one", kLabel)), "old one");
        return files;
    }
    TempDir dir;
};

TEST_F(BeneathOpenerTest, FilesOfOneFolderCostOneOpenEach)
{
    auto files = holding_the_folders();
    SyscallFaults faults;
    EXPECT_EQ(content_of(files.open_file("DCIM/100/two", kLabel)), "old two");
    EXPECT_EQ(faults.count(Sys::openat), 1);
}

TEST_F(BeneathOpenerTest, AFolderReplacedBetweenFilesIsReadWhereThePathNowLeads)
{
    // Each level in turn is moved aside and a fresh tree put at its path: the next file comes from
    // the fresh tree, as a walk from the root would find it, never from the held descriptor.
    for (std::string level : {"card", "card/DCIM", "card/DCIM/100"}) {
        SCOPED_TRACE(level);
        auto files = holding_the_folders();
        fs::rename(dir / level, dir / "aside");
        fs::create_directories(dir / "card/DCIM/100");
        write_file(dir / "card/DCIM/100/two", "new two");
        EXPECT_EQ(content_of(files.open_file("DCIM/100/two", kLabel)), "new two");
        fs::remove_all(dir / "card");
        fs::remove_all(dir / "aside");
        SetUp();
    }
}

TEST_F(BeneathOpenerTest, AFolderSwappedForALinkBetweenFilesIsRefusedAsASingleOpenRefusesIt)
{
    for (std::string level : {"card", "card/DCIM", "card/DCIM/100"}) {
        SCOPED_TRACE(level);
        auto files = holding_the_folders();
        // The link leads to the very folder that was held: the same files, reached through a link.
        fs::rename(dir / level, dir / "real");
        fs::create_directory_symlink(dir / "real", dir / level);
        auto through_link = files.open_file("DCIM/100/two", kLabel);
        auto single = open_file_beneath(dir / "card", "DCIM/100/two", kLabel);
        ASSERT_TRUE(through_link.is_error());
        ASSERT_TRUE(single.is_error());
        EXPECT_EQ(through_link.error().message(), single.error().message());
        fs::remove(dir / level);
        fs::rename(dir / "real", dir / level);
        EXPECT_EQ(content_of(files.open_file("DCIM/100/two", kLabel)), "old two");
    }
}

TEST_F(BeneathOpenerTest, RefusalsAndMissingFilesReadAsASingleOpen)
{
    fs::create_symlink(dir / "card/DCIM/100/one", dir / "card/DCIM/100/link");
    BeneathOpener files(dir / "card");
    for (std::string_view rel : {"DCIM/100/link", "../card/DCIM/100/one", "DCIM//one", "DCIM/100/missing"}) {
        auto held = files.open_file(rel, kLabel);
        auto single = open_file_beneath(dir / "card", rel, kLabel);
        ASSERT_TRUE(held.is_error()) << rel;
        ASSERT_TRUE(single.is_error()) << rel;
        EXPECT_EQ(held.error().message(), single.error().message()) << rel;
        EXPECT_EQ(held.error().kind(), single.error().kind()) << rel;
    }
    auto missing = files.open_file("DCIM/100/missing", kLabel);
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(platform::io_kind(missing.error()), platform::IoKind::NotFound);
    EXPECT_EQ(content_of(files.open_file("DCIM/100/one", kLabel)), "old one");
}

}  // namespace

// A pass that looks the root up once per folder: the rest of a folder comes from the root held at
// its first file, without a look each; the next folder's first file looks again and comes from
// where the path leads now.
TEST_F(BeneathOpenerTest, LookingOncePerFolderKeepsTheFolderToItsRootAndFollowsThePathAtTheNext)
{
    BeneathOpener files(dir / "card", BeneathOpener::RootLook::BeforeEachFolder);
    EXPECT_EQ(content_of(files.open_file("DCIM/100/one", kLabel)), "old one");
    fs::rename(dir / "card", dir / "aside");
    fs::create_directories(dir / "card/DCIM/101");
    write_file(dir / "card/DCIM/101/three", "new three");
    {
        SyscallFaults faults;
        EXPECT_EQ(content_of(files.open_file("DCIM/100/two", kLabel)), "old two");
        EXPECT_EQ(faults.count(Sys::fstatat), 0) << "the root was looked up again within its folder";
    }
    EXPECT_EQ(content_of(files.open_file("DCIM/101/three", kLabel)), "new three");
}
