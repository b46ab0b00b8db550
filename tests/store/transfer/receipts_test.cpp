// A transfer's committed receipts by root and item: what is set reads back exactly, whatever the
// paths' lengths, and a path two roots share stays right when one of them is replaced, or when
// it is shared with a plan that has since gone.

#include "store/transfer/receipts.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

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

TEST(ReceiptsTest, PathsSharedWithThePlanOutliveItAndADifferentPathIsKeptApart)
{
    const auto planned = [](std::size_t item) { return "card/clip-" + std::to_string(item) + ".mov"; };
    Receipts receipts;
    {
        core::transfer::TransferItems plan;
        // Receipts set while the plan still grows: its later blocks are held as well.
        for (std::size_t item = 0; item < 6000; ++item) {
            plan.add("/media/card/clip-" + std::to_string(item) + ".mov", planned(item), {});
            receipts.set(0, item, Receipt{planned(item), item, item}, plan);
            receipts.set(1, item, Receipt{item == 5 ? "card/clip-5 (1).mov" : planned(item), item, std::nullopt}, plan);
        }
        // Replaced by a path of its own, and back to the planned one.
        receipts.set(0, 7, Receipt{"card/moved.mov", 7, 1}, plan);
        receipts.set(1, 8, Receipt{"card/moved.mov", 8, 2}, plan);
        receipts.set(1, 8, Receipt{planned(8), 8, 3}, plan);
        // Beyond the plan's items: kept as a path of its own.
        receipts.set(0, 6000, Receipt{"card/late.mov", 1, 1}, plan);
        plan.clear();
    }
    // Memory the plan gave back, reused and scribbled over.
    std::vector<std::unique_ptr<char[]>> scribbles;
    for (int block = 0; block < 64; ++block) {
        scribbles.push_back(std::make_unique<char[]>(64 * 1024));
        std::fill_n(scribbles.back().get(), 64 * 1024, '#');
    }

    EXPECT_EQ(receipts.size(), 12001u);
    EXPECT_EQ(receipts.find(0, 0), (Receipt{planned(0), 0, 0}));
    EXPECT_EQ(receipts.find(0, 5999), (Receipt{planned(5999), 5999, 5999}));
    EXPECT_EQ(receipts.find(1, 5999), (Receipt{planned(5999), 5999, std::nullopt}));
    EXPECT_EQ(receipts.find(1, 5), (Receipt{"card/clip-5 (1).mov", 5, std::nullopt}));
    EXPECT_EQ(receipts.find(0, 7), (Receipt{"card/moved.mov", 7, 1}));
    EXPECT_EQ(receipts.find(1, 7), (Receipt{planned(7), 7, std::nullopt}));
    EXPECT_EQ(receipts.find(1, 8), (Receipt{planned(8), 8, 3}));
    EXPECT_EQ(receipts.find(0, 6000), (Receipt{"card/late.mov", 1, 1}));

    // The same receipts set without a plan compare equal, and a copy keeps the shared paths too.
    Receipts apart;
    receipts.for_each([&](ReceiptPlace place, const Receipt& receipt) { apart.set(place.root, place.item, receipt); });
    EXPECT_TRUE(apart == receipts);
    Receipts copy = receipts;
    receipts = Receipts();
    EXPECT_TRUE(copy == apart);
}

}  // namespace
}  // namespace kelvarin::store::transfer
