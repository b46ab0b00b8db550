// The folder item each item of a plan lies directly in, as a run meets the items in plan order.

#include "tasks/transfer/folder_claims.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvarin::tasks::transfer {
namespace {

struct ParentCase {
    std::string relative;
    bool directory;
    std::optional<std::size_t> parent;   // the index of the folder item it lies directly in
};

TEST(PlannedParents, NameTheFolderEachItemLiesDirectlyInAndNoOtherWhoseNameItStartsWith)
{
    const std::vector<ParentCase> plan = {
        {"Shoot", true, std::nullopt},            // 0: a source folder, its place not planned
        {"Shoot/Audio", true, 0},                 // 1
        {"Shoot/Audio/b.wav", false, 1},
        {"Shoot/Audio/Deep", true, 1},            // 3
        {"Shoot/Audio/Deep/c.wav", false, 3},
        {"Shoot/a.mov", false, 0},                // back in the folder above after its subfolders
        {"Shoot2", true, std::nullopt},           // 6: starts with "Shoot", lies beside it
        {"Shoot2/d.mov", false, 6},
        {"Shoot2/Audio/e.wav", false, std::nullopt},   // its folder is not planned
        {"single.mov", false, std::nullopt},      // a file picked on its own
        {"Shoot/late.mov", false, std::nullopt},  // met out of order: its folder was left behind
    };
    PlannedParents parents;
    for (std::size_t index = 0; index < plan.size(); ++index) {
        core::transfer::TransferItem item;
        item.relative = plan[index].relative;
        item.identity.is_directory = plan[index].directory;
        EXPECT_EQ(parents.next(item, index), plan[index].parent) << plan[index].relative;
    }
}

}  // namespace
}  // namespace kelvarin::tasks::transfer
