#include "core/transfer/transfer_items.hpp"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kelvarin::core::transfer;

// Identities that differ in every part: three devices, times below and beyond 64 bits, files and
// folders.
Identity file_identity(std::uint64_t inode)
{
    const unsigned __int128 modified = inode % 2 != 0 ? (static_cast<unsigned __int128>(1) << 90) + inode
                                                      : 1'700'000'000'000'000'000ull + inode;
    return Identity{static_cast<dev_t>(7 + inode % 3), inode, inode * 10, modified, inode % 4 == 0};
}

struct Added {
    std::string source;
    std::string relative;
};

// Paths as plans meet them: a folder before what it holds (the folder's path is the head of the
// next one), destinations that are their source's tail and ones that are not (a placement, a
// split import), a name that merely ends like its source, paths past one text block, a source at
// the top of the file system and a text that is no absolute path.
std::vector<Added> walked_paths()
{
    const std::string long_name(70 * 1024, 'n');
    return {{"/card/DCIM", "DCIM"},
            {"/card/DCIM/100", "DCIM/100"},
            {"/card/DCIM/100/a.mov", "DCIM/100/a.mov"},
            {"/card/DCIM/100/b.mov", "Video/b.mov"},
            {"/card/DCIM/100/b.mov.xml", "ov.xml"},
            {"/card/DCIM/100/" + long_name, "DCIM/100/" + long_name},
            {"/card/DCIM/101", "DCIM/101 2"},
            {"/card/DCIM/101/c.wav", ""},
            {"/card/片场/镜头 1.mov", "片场/镜头 1.mov"},
            {"/top.mov", "top.mov"},
            {"/other/DCIM", "DCIM"},
            {"bare", "bare"}};
}

void expect_items(const TransferItems& items, const std::vector<Added>& added, std::uint64_t first_inode = 1)
{
    ASSERT_EQ(items.size(), added.size());
    for (std::size_t at = 0; at < added.size(); ++at) {
        EXPECT_EQ(items[at].source, added[at].source) << at;
        EXPECT_EQ(items[at].relative, added[at].relative) << at;
        EXPECT_EQ(items[at].identity, file_identity(first_inode + at)) << at;
    }
}

TEST(TransferItems, EveryItemReadsBackTheTextsItWasGivenHoweverTheyShareBytes)
{
    const auto added = walked_paths();
    TransferItems items;
    for (std::size_t at = 0; at < added.size(); ++at) {
        // Handed over in texts that are gone once added.
        std::string source = added[at].source;
        std::string relative = added[at].relative;
        items.add(source, relative, file_identity(at + 1));
        source.assign(source.size(), '?');
        relative.assign(relative.size(), '?');
    }
    expect_items(items, added);

    auto renamed = added;
    renamed[2].relative = "DCIM/100 2/a.mov";
    items.set_relative(2, renamed[2].relative);
    expect_items(items, renamed);
    items.set_relative(3, "b.mov");   // back to a tail of its source
    renamed[3].relative = "b.mov";
    expect_items(items, renamed);

    items.move_item(2, 0);
    EXPECT_EQ(items[0], items[2]);
    EXPECT_EQ(items[0].source, renamed[2].source);
    EXPECT_EQ(items.relative(0), renamed[2].relative);
    EXPECT_EQ(items.identity(0), file_identity(3));
    renamed[0] = renamed[2];

    items.truncate(4);
    renamed.resize(4);
    renamed.push_back({"/card/DCIM/100/a.mov.xml", "DCIM/100/a.mov.xml"});
    items.add(renamed.back().source, renamed.back().relative, file_identity(5));
    ASSERT_EQ(items.size(), 5u);
    for (std::size_t at = 1; at < renamed.size(); ++at) {
        EXPECT_EQ(items[at].source, renamed[at].source) << at;
        EXPECT_EQ(items[at].relative, renamed[at].relative) << at;
        EXPECT_EQ(items[at].identity, file_identity(at + 1)) << at;
    }
    EXPECT_THROW(items.at(5), std::out_of_range);
}

TEST(TransferItems, CopiesAndMovesKeepEveryItemsTextsWhateverIsAddedToEither)
{
    const auto added = walked_paths();
    const std::vector<Added> first(added.begin(), added.begin() + 4);
    TransferItems original;
    for (std::size_t at = 0; at < first.size(); ++at)
        original.add(first[at].source, first[at].relative, file_identity(at + 1));

    TransferItems copy = original;
    auto in_original = first;
    auto in_copy = first;
    for (std::size_t at = 4; at < added.size(); ++at) {
        // The same place in each list's last block would be written twice if they shared it.
        original.add(added[at].source, added[at].relative, file_identity(at + 1));
        in_original.push_back(added[at]);
        in_copy.push_back({added[at].source + "/copy", "copy/" + added[at].relative});
        copy.add(in_copy.back().source, in_copy.back().relative, file_identity(at + 1));
    }
    expect_items(original, in_original);
    expect_items(copy, in_copy);
    EXPECT_NE(original, copy);

    TransferItems assigned;
    assigned = copy;
    copy = TransferItems{};   // the blocks they shared stay with the one left
    expect_items(assigned, in_copy);

    TransferItems moved = std::move(original);
    expect_items(moved, in_original);
    // A list moved from holds nothing and takes items again without touching the other's blocks.
    EXPECT_TRUE(original.empty());
    original.add("/card/new", "new", file_identity(1));
    expect_items(original, {{"/card/new", "new"}});
    expect_items(moved, in_original);
}

}  // namespace
