// A transfer's committed receipts by root and item: what is set reads back exactly, whatever the
// paths' lengths, and a path two roots share stays right when one of them is replaced.

#include "store/transfer/receipts.hpp"

#include <gtest/gtest.h>
#include <string>

namespace kelvarin::store::transfer {
namespace {

TEST(ReceiptsTest, EveryReceiptReadsBackAsSetWhenRootsShareAPathAndOneIsReplaced)
{
    Receipts receipts;
    receipts.reserve(2, 3000);
    // Paths past one block of text, one longer than a block, and the same path at both roots.
    for (std::size_t item = 0; item < 3000; ++item) {
        const std::string relative = "folder-" + std::to_string(item / 5) + "/" + std::string(item % 40, 'x') + ".bin";
        receipts.set(0, item, Receipt{relative, item, item * 3});
        receipts.set(1, item, Receipt{relative, item, std::nullopt});
    }
    const std::string long_path(100 * 1024, 'l');
    receipts.set(0, 7, Receipt{long_path, 1, 2});
    receipts.set(1, 8, Receipt{"elsewhere/8.bin", 8, 9});
    receipts.set(0, 9, Receipt{"", 0, std::nullopt});

    EXPECT_EQ(receipts.size(), 6000u);
    EXPECT_EQ(receipts.find(0, 7), (Receipt{long_path, 1, 2}));
    EXPECT_EQ(receipts.find(1, 7), (Receipt{"folder-1/xxxxxxx.bin", 7, std::nullopt}));
    EXPECT_EQ(receipts.find(0, 8), (Receipt{"folder-1/xxxxxxxx.bin", 8, 24}));
    EXPECT_EQ(receipts.find(1, 8), (Receipt{"elsewhere/8.bin", 8, 9}));
    EXPECT_EQ(receipts.find(0, 9), (Receipt{"", 0, std::nullopt}));
    EXPECT_EQ(receipts.find(1, 2999), (Receipt{"folder-599/" + std::string(39, 'x') + ".bin", 2999, std::nullopt}));
    EXPECT_EQ(receipts.find(0, 2999), (Receipt{"folder-599/" + std::string(39, 'x') + ".bin", 2999, 8997}));

    // A copy holds the same receipts; an erased one is gone from its root only.
    Receipts copy = receipts;
    copy.erase(0, 100);
    EXPECT_FALSE(copy.contains(0, 100));
    EXPECT_EQ(copy.find(1, 100), (Receipt{"folder-20/xxxxxxxxxxxxxxxxxxxx.bin", 100, std::nullopt}));
    EXPECT_FALSE(copy == receipts);
    copy.set(0, 100, *receipts.find(0, 100));
    EXPECT_TRUE(copy == receipts);
}

}  // namespace
}  // namespace kelvarin::store::transfer
