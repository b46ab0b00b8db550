/*
 * Checks the gate that keeps update installs and starts of work apart. A start takes a counted
 * lease, an install takes a lease of its own, and each side is refused while the other holds one.
 * The tests ask for an install through begin(), which passes the gate and a list of busy probes to
 * begin_install and brings back a lease or a refusal. Copies of a gate share one state, and a work
 * lease gives its place back on release or destruction, so the scopes the leases live in are part
 * of each test.
 */
#include "tasks/update_gate.hpp"

#include "support/test_support.hpp"

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kelvarin;
using namespace kelvarin::tasks;

namespace {

constexpr std::string_view kInstalling = "正在安装更新，暂时不能开始拷卡或归档";

using Begun = std::variant<UpdateInstallLease, BeginInstallRefusal>;

// With no managers given, only the gate's own state can refuse the install.
Begun begin(const UpdateInstallGate& gate, std::vector<std::function<bool()>> managers = {})
{
    return begin_install(gate, managers);
}

// A granted install makes get_if return null, so the result is false rather than an exception.
bool refused_as(const Begun& begun, BeginInstallRefusal refusal)
{
    auto* got = std::get_if<BeginInstallRefusal>(&begun);
    return got && *got == refusal;
}

TEST(UpdateInstallGate, AnInstallIsRefusedWhileAStartHoldsItsLease)
{
    UpdateInstallGate gate;
    {
        // The lease lives until the inner block closes; its destruction takes the count from 1
        // back to 0.
        auto lease = gate.try_start_work();
        ASSERT_OK(lease);
        // No manager reports work yet: the start is still in its preflight.
        EXPECT_TRUE(refused_as(begin(gate, {[] { return false; }}), BeginInstallRefusal::Busy));
        EXPECT_EQ(gate.work_starts(), 1u);
    }
    EXPECT_EQ(gate.work_starts(), 0u);
    EXPECT_TRUE(std::holds_alternative<UpdateInstallLease>(begin(gate)));
}

TEST(UpdateInstallGate, StartsAreRefusedWhileAnInstallRunsAndAdmittedAfterItFails)
{
    UpdateInstallGate gate;
    auto handle = gate;   // a second handle, as the NAS manager holds one
    auto begun = begin(gate);
    ASSERT_TRUE(std::holds_alternative<UpdateInstallLease>(begun));
    EXPECT_ERROR_TEXT(handle.try_start_work(), std::string(kInstalling));
    EXPECT_TRUE(refused_as(begin(gate), BeginInstallRefusal::Busy));

    // Releasing the lease by hand stands for an install that failed, after which the other handle
    // admits starts again.
    std::get<UpdateInstallLease>(begun).release();
    EXPECT_FALSE(handle.installing());
    EXPECT_OK(handle.try_start_work());
}

TEST(UpdateInstallGate, AnyManagerWithActiveWorkMakesTheInstallBusy)
{
    UpdateInstallGate gate;
    // The busy manager takes each position once, so a check that looked only at the first or last
    // probe would fail.
    const std::vector<std::vector<bool>> cases = {{true, false, false}, {false, true, false}, {false, false, true}};
    for (const auto& active : cases) {
        std::vector<std::function<bool()>> managers;
        for (bool busy : active)
            managers.push_back([busy] { return busy; });
        EXPECT_TRUE(refused_as(begin(gate, managers), BeginInstallRefusal::Busy));
        EXPECT_FALSE(gate.installing());
    }
    // A manager that is not registered (an empty probe) counts as idle.
    EXPECT_TRUE(std::holds_alternative<UpdateInstallLease>(begin(gate, {std::function<bool()>{}})));
}

TEST(UpdateInstallGate, OfTwoInstallsAtOnceExactlyOneGetsTheLease)
{
    for (int round = 0; round < 50; ++round) {
        UpdateInstallGate gate;
        std::barrier start(2);
        std::atomic<int> granted = 0;
        // The leases outlive the threads on purpose: one dropped inside its thread could free the
        // gate for the other, and both would be granted. Each thread writes its own slot, so no
        // lock is needed.
        std::vector<std::optional<UpdateInstallLease>> kept(2);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                auto begun = begin(gate);
                if (auto* lease = std::get_if<UpdateInstallLease>(&begun)) {
                    ++granted;
                    kept[i].emplace(std::move(*lease));
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(granted.load(), 1);
    }
}

TEST(UpdateInstallGate, ALeaseGivesBackExactlyOnce)
{
    UpdateInstallGate gate;
    auto first = gate.try_start_work();
    auto second = gate.try_start_work();
    ASSERT_OK(first);
    ASSERT_OK(second);
    EXPECT_EQ(gate.work_starts(), 2u);

    // The second release must change nothing: the count goes from 2 to 1 and stays there, leaving
    // the place of the other lease alone.
    first->release();
    first->release();
    auto moved = std::move(*first);   // a released lease moved on gives nothing back either
    EXPECT_EQ(gate.work_starts(), 1u);

    WorkStartLease carried = std::move(*second);   // moved into the blocking part of a command
    EXPECT_EQ(gate.work_starts(), 1u);
    carried.release();
    EXPECT_EQ(gate.work_starts(), 0u);
}

TEST(UpdateInstallGate, AnInstallThatSucceededKeepsStartsRefused)
{
    UpdateInstallGate gate;
    {
        auto begun = begin(gate);
        // The lease is destroyed at the end of this block, yet the gate must still read as
        // installing afterwards.
        std::get<UpdateInstallLease>(begun).hold_until_exit();
    }
    EXPECT_TRUE(gate.installing());
    EXPECT_ERROR_TEXT(gate.try_start_work(), std::string(kInstalling));
}

TEST(UpdateInstallGate, APoisonedGateRefusesBothSides)
{
    UpdateInstallGate gate;
    // A manager that fails while the gate's lock is held leaves the lock poisoned.
    EXPECT_THROW(begin(gate, {[]() -> bool { throw std::runtime_error("manager failed"); }}), std::runtime_error);

    EXPECT_ERROR_TEXT(gate.try_start_work(), "内部状态错误");
    EXPECT_TRUE(refused_as(begin(gate), BeginInstallRefusal::Internal));
    EXPECT_EQ(gate.work_starts(), 0u);
    EXPECT_FALSE(gate.installing());
}

}  // namespace
