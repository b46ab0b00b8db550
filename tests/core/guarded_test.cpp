/*
 * Covers Guarded, which gives access to a value through a lock whose holder releases it on
 * destruction. Threads must not lose updates, a holder destroyed by an exception must poison the
 * value, and try_lock must answer empty when the value is busy or poisoned.
 */
#include "core/guarded.hpp"

#include "support/test_support.hpp"

#include <stdexcept>
#include <thread>
#include <vector>

using kelvarin::core::Guarded;

namespace {

TEST(Guarded, SerialisesHolders)
{
    Guarded<int> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The holder is a temporary, so each increment takes and frees the lock by itself: 4
            // threads of 10,000 give 40,000.
            for (int i = 0; i < 10000; ++i)
                ++**counter.lock();
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(**counter.lock(), 40000);
}

TEST(Guarded, AHolderDyingByExceptionPoisonsTheValue)
{
    Guarded<std::vector<int>> values;
    try {
        auto held = values.lock().release_value();
        held->push_back(1);
        throw std::runtime_error("mid-update");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(values.is_poisoned());
    EXPECT_ERROR_TEXT(values.lock(), "内部状态错误");
    // The element pushed before the throw is still there: poisoning blocks lock() but rolls
    // nothing back.
    EXPECT_EQ(values.lock_ignoring_poison()->size(), 1u);
}

TEST(Guarded, AnExceptionCaughtInsideTheScopeDoesNotPoison)
{
    Guarded<int> value(1);
    {
        // The exception is caught while held is alive, so its destructor runs in normal flow.
        auto held = value.lock().release_value();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_FALSE(value.is_poisoned());
}

TEST(Guarded, TryLockNeverWaitsAndRefusesABusyOrPoisonedValue)
{
    Guarded<int> value(1);
    {
        auto held = value.try_lock();
        ASSERT_TRUE(held);
        **held = 2;
        // Held here: another thread's attempt answers at once, empty-handed.
        bool taken = true;
        std::thread other([&] { taken = value.try_lock().has_value(); });
        other.join();
        EXPECT_FALSE(taken);
    }
    EXPECT_EQ(**value.try_lock(), 2);

    try {
        auto held = value.lock().release_value();
        throw std::runtime_error("mid-update");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.try_lock());
}

}  // namespace
