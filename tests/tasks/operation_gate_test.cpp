/*
 * Checks that copies of one project can overlap while an exclusive operation needs the project to
 * itself. A granted request yields a lease inside a result, and the hold lasts until that lease is
 * destroyed, so the tests use block scopes to choose the moment of release. Refusals are compared
 * by their full text.
 */
#include "tasks/operation_gate.hpp"

#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::tasks;

namespace {

using Gate = ProjectOperationGate;

TEST(ProjectOperationGate, CopiesShareAProjectAndHoldOffExclusiveOperations)
{
    Gate gate;
    auto first = gate.try_copy("p1");
    auto second = gate.try_copy("p1");
    ASSERT_OK(first);
    ASSERT_OK(second);
    EXPECT_EQ(first->project_id(), "p1");
    EXPECT_ERROR_TEXT(gate.try_exclusive("p1", Gate::kDeleteProject), "这个项目正有 2 个拷卡任务，不能开始“删除项目”");
    // Other projects are never in the way.
    EXPECT_OK(gate.try_exclusive("p2", Gate::kDeleteProject));

    { auto gone = first.release_value(); }
    // The block above moved the first lease out of its result and destroyed it, so the count in
    // the message falls from 2 to 1.
    EXPECT_ERROR_TEXT(gate.try_exclusive("p1", Gate::kArchive), "这个项目正有 1 个拷卡任务，不能开始“归档”");
    { auto gone = second.release_value(); }
    // With the last lease gone the project has no state at all, not a state with zero copies.
    EXPECT_FALSE(gate.state_of("p1").has_value());
    EXPECT_OK(gate.try_exclusive("p1", Gate::kArchive));
}

TEST(ProjectOperationGate, AnExclusiveOperationRefusesCopiesAndOtherOperationsUntilReleased)
{
    Gate gate;
    {
        auto held = gate.try_exclusive("p1", Gate::kCompleteProject);
        ASSERT_OK(held);
        EXPECT_ERROR_TEXT(gate.try_copy("p1"), "这个项目正在执行“完成项目”，暂时不能开始拷卡");
        EXPECT_ERROR_TEXT(gate.try_exclusive("p1", Gate::kDeleteProject),
                          "这个项目正在执行“完成项目”，不能同时开始“删除项目”");
        // A refusal leaves the hold as it was.
        EXPECT_EQ(gate.state_of("p1")->operation, std::string(Gate::kCompleteProject));
    }
    EXPECT_FALSE(gate.state_of("p1").has_value());
    EXPECT_OK(gate.try_copy("p1"));
}

TEST(ProjectOperationGate, BlankNamesAreRefusedAndIdsAreKeptAsGiven)
{
    Gate gate;
    EXPECT_ERROR_TEXT(gate.try_copy(" \t "), "项目 ID 不能为空");
    EXPECT_ERROR_TEXT(gate.try_copy(""), "项目 ID 不能为空");
    // U+3000 is the ideographic space, so blank covers more than ASCII whitespace.
    EXPECT_ERROR_TEXT(gate.try_exclusive("\u3000", Gate::kTrashProject), "项目 ID 不能为空");
    EXPECT_ERROR_TEXT(gate.try_exclusive("p1", "  "), "操作名称不能为空");
    EXPECT_FALSE(gate.state_of("p1").has_value());

    // " p1" and "p1" are different projects.
    auto spaced = gate.try_exclusive(" p1", Gate::kTrashProject);
    ASSERT_OK(spaced);
    EXPECT_OK(gate.try_copy("p1"));
}

TEST(ProjectOperationGate, AMovedLeaseReleasesOnceAndARefusedRequestLeavesNoHold)
{
    Gate gate;
    auto lease = gate.try_copy("p1");
    ASSERT_OK(lease);
    {
        auto moved = lease.release_value();
        auto again = std::move(moved);
        // Two moves still leave one hold: the count is 1, and the end of the block must take it to
        // none.
        EXPECT_EQ(gate.state_of("p1")->copies, 1u);
    }
    EXPECT_FALSE(gate.state_of("p1").has_value());

    auto exclusive = gate.try_exclusive("p1", Gate::kCleanupProject);
    ASSERT_OK(exclusive);
    EXPECT_TRUE(gate.try_copy("p1").is_error());
    { auto gone = exclusive.release_value(); }
    EXPECT_FALSE(gate.state_of("p1").has_value());
}

}  // namespace
