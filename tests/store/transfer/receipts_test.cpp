// A transfer's committed receipts by root and item: what is set reads back exactly, whatever the
// paths' lengths, and a path two roots share stays right when one of them is replaced, or when
// it is shared with a plan that has since gone. Roots share one file's receipt where it is the
// same; one that differs at a root, or belongs to no file of the plan, reads back all the same.

#include "store/transfer/receipts.hpp"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kelvarin::store::transfer {
namespace {

TEST(ReceiptsTest, EveryReceiptReadsBackAsSetWhenRootsShareAPathAndOneIsReplaced)
{
    core::transfer::TransferItems plan;
    for (std::size_t item = 0; item < 3000; ++item)
        plan.add("/card/" + std::to_string(item), "planned/" + std::to_string(item), {});
    Receipts receipts;
    receipts.reserve(2, plan);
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

// A plan of `files` files, a folder before every fourth: the folders have no slot.
core::transfer::TransferItems plan_with_folders(std::size_t files)
{
    core::transfer::TransferItems plan;
    for (std::size_t file = 0; file < files; ++file) {
        if (file % 4 == 0)
            plan.add("/card/d" + std::to_string(file), "d" + std::to_string(file), {.is_directory = true});
        plan.add("/card/d/f" + std::to_string(file), "d/f" + std::to_string(file), {.length = 100 + file});
    }
    return plan;
}

std::vector<std::pair<ReceiptPlace, Receipt>> listed(const Receipts& receipts)
{
    std::vector<std::pair<ReceiptPlace, Receipt>> seen;
    receipts.for_each([&](ReceiptPlace place, const Receipt& receipt) { seen.emplace_back(place, receipt); });
    return seen;
}

TEST(ReceiptsTest, AFilesReceiptThatDiffersAtARootOrHasNoFileInThePlanReadsBackAsSet)
{
    const auto plan = plan_with_folders(12);   // items 0 and 5 are folders, 1 to 4 and 6 the first files
    const auto at = [&](std::size_t item, std::uint64_t size, std::optional<std::uint64_t> hash) {
        return Receipt{std::string(plan[item].relative), size, hash};
    };
    const std::uint64_t past_a_slot = std::uint64_t{1} << 47;
    Receipts receipts;
    receipts.reserve(3, plan);
    for (std::size_t root = 0; root < 3; ++root)
        for (std::size_t item = 1; item < 5; ++item)
            receipts.set(root, item, at(item, plan[item].identity.length, 7 * item), plan);
    receipts.mark_saved("task");
    // Another size, another path, no hash at one root; a folder's, a huge and a late item's receipt.
    receipts.set(1, 1, at(1, 5, 7), plan);
    receipts.set(2, 2, Receipt{"d/f1 (1)", 101, 14}, plan);
    receipts.set(0, 3, at(3, 102, std::nullopt), plan);
    receipts.set(1, 5, at(5, 0, std::nullopt), plan);
    receipts.set(0, 6, at(6, past_a_slot, 1), plan);
    receipts.set(2, 6, at(6, past_a_slot - 1, 1), plan);
    receipts.set(2, 40, Receipt{"late", 1, 2}, plan);
    // Erased at the root the others share with, then set anew there and at another; and one
    // erased and set back as it was.
    receipts.erase(0, 4);
    receipts.set(0, 4, at(4, 9, 9), plan);
    receipts.erase(1, 4);
    receipts.set(1, 4, at(4, 103, 28), plan);
    receipts.erase(2, 1);
    receipts.set(2, 1, at(1, 100, 7), plan);

    const std::vector<std::pair<ReceiptPlace, Receipt>> expected = {
        {{0, 1}, at(1, 100, 7)},
        {{0, 2}, at(2, 101, 14)},
        {{0, 3}, at(3, 102, std::nullopt)},
        {{0, 4}, at(4, 9, 9)},
        {{0, 6}, at(6, past_a_slot, 1)},
        {{1, 1}, at(1, 5, 7)},
        {{1, 2}, at(2, 101, 14)},
        {{1, 3}, at(3, 102, 21)},
        {{1, 4}, at(4, 103, 28)},
        {{1, 5}, at(5, 0, std::nullopt)},
        {{2, 1}, at(1, 100, 7)},
        {{2, 2}, Receipt{"d/f1 (1)", 101, 14}},
        {{2, 3}, at(3, 102, 21)},
        {{2, 4}, at(4, 103, 28)},
        {{2, 6}, at(6, past_a_slot - 1, 1)},
        {{2, 40}, Receipt{"late", 1, 2}},
    };
    EXPECT_EQ(listed(receipts), expected);
    EXPECT_EQ(receipts.size(), expected.size());
    for (const auto& [place, receipt] : expected)
        EXPECT_EQ(receipts.find(place.root, place.item), receipt) << place.root << ":" << place.item;
    EXPECT_FALSE(receipts.contains(0, 5));
    EXPECT_FALSE(receipts.contains(1, 6));
    EXPECT_FALSE(receipts.find(0, 40));

    // Each place changed since the save is written once, an erased and restored one too.
    const auto unsaved = receipts.unsaved("task");
    EXPECT_FALSE(unsaved.whole);
    EXPECT_EQ(unsaved.places, (std::vector<ReceiptPlace>{
                                  {0, 3}, {0, 4}, {0, 6}, {1, 1}, {1, 4}, {1, 5}, {2, 1}, {2, 2}, {2, 6}, {2, 40}}));
}

// Random sets and erases against a plain map, the plan laid out before, midway or never: the
// receipts always read back as the map holds them, and the changes since the save are its places.
TEST(ReceiptsTest, ReceiptsReadBackAsAPlainMapHoldsThemWhenThePlanIsLaidOutAtAnyTime)
{
    const auto plan = plan_with_folders(300);
    enum class LaidOut { Before, Midway, Never };
    for (const auto laid_out : {LaidOut::Before, LaidOut::Midway, LaidOut::Never}) {
        SCOPED_TRACE(static_cast<int>(laid_out));
        std::mt19937 random(11);
        std::map<std::pair<std::size_t, std::size_t>, Receipt> held;
        std::set<std::pair<std::size_t, std::size_t>> changed;
        Receipts receipts;
        if (laid_out == LaidOut::Before)
            receipts.reserve(2, plan);
        receipts.mark_saved("task");
        for (int step = 0; step < 6000; ++step) {
            if (step == 3000 && laid_out == LaidOut::Midway)
                receipts.reserve(2, plan);
            const std::size_t root = random() % 3;
            const std::size_t item = random() % (plan.size() + 10);
            const auto planned = item < plan.size() ? std::string(plan[item].relative) : "past";
            const auto kind = random() % 8;
            if (kind == 0) {
                // Erasing nothing changes nothing to save.
                receipts.erase(root, item);
                if (held.erase({root, item}))
                    changed.insert({root, item});
                continue;
            }
            changed.insert({root, item});
            // Mostly the usual receipt, so that roots share it; now and then one that differs.
            Receipt receipt{kind == 1 ? planned + " (1)" : planned, kind == 2 ? 3 : item * 10,
                            kind == 3 ? std::nullopt : std::optional<std::uint64_t>(item)};
            if (random() % 2)
                receipts.set(root, item, receipt, plan);
            else
                receipts.set(root, item, receipt);
            held[{root, item}] = receipt;
        }
        std::vector<std::pair<ReceiptPlace, Receipt>> expected;
        for (const auto& [place, receipt] : held)
            expected.push_back({{place.first, place.second}, receipt});
        EXPECT_EQ(listed(receipts), expected);
        EXPECT_EQ(receipts.size(), held.size());
        for (std::size_t root = 0; root < 3; ++root)
            for (std::size_t item = 0; item < plan.size() + 10; ++item) {
                const auto found = held.find({root, item});
                EXPECT_EQ(receipts.find(root, item),
                          found == held.end() ? std::nullopt : std::optional<Receipt>(found->second));
            }
        std::vector<ReceiptPlace> places;
        for (const auto& [root, item] : changed)
            places.push_back({root, item});
        EXPECT_EQ(receipts.unsaved("task").places, places);
    }
}

}  // namespace
}  // namespace kelvarin::store::transfer
