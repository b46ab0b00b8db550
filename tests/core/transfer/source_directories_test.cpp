#include "core/transfer/source_directories.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace kelvarin::core::transfer;

Identity folder_identity(std::uint64_t inode)
{
    const unsigned __int128 modified = inode % 2 != 0 ? ~static_cast<unsigned __int128>(0) : inode;
    return Identity{static_cast<dev_t>(3 + inode % 2), inode, 0, modified, true};
}

void expect_folders(const SourceDirectories& folders, const std::vector<std::string>& paths)
{
    ASSERT_EQ(folders.size(), paths.size());
    std::size_t at = 0;
    for (const auto& [path, identity] : folders) {
        EXPECT_EQ(path, paths[at]) << at;
        EXPECT_EQ(identity, folder_identity(at + 1)) << at;
        ++at;
    }
}

// Folders as walks and stored records give them: one walk's folders below the folder holding its
// first, a second walk from elsewhere, a walk from the top of the file system, one that merely
// starts like an earlier folder's name, a path ending in "/" and a text that is no absolute path.
TEST(SourceDirectories, EveryFolderReadsBackThePathAndIdentityItWasGivenWhereverItLies)
{
    const std::vector<std::string> paths = {"/media/card/DCIM", "/media/card/DCIM/100", "/media/card/DCIM/100/sub",
                                            "/media/card/DCIM2", "/home/user/Shoot", "/home/user/Shoot/Audio",
                                            "/top",             "/top/inner",           "/media/card/DCIM/101",
                                            "/trailing/",       "bare"};
    SourceDirectories folders;
    for (std::size_t at = 0; at < paths.size(); ++at) {
        std::string given = paths[at];   // gone once added
        folders.add(given, folder_identity(at + 1));
        given.assign(given.size(), '?');
    }
    expect_folders(folders, paths);
    EXPECT_EQ(folders.front().first, paths.front());

    SourceDirectories copy = folders;
    copy.truncate(3);
    copy.add(paths[3], folder_identity(4));
    folders.truncate(4);
    expect_folders(copy, {paths.begin(), paths.begin() + 4});
    EXPECT_EQ(copy, folders);
    EXPECT_NE(copy, SourceDirectories({{paths[0], folder_identity(1)}}));
}

}  // namespace
