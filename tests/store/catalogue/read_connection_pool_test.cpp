// The read connections: kept while readers come, closed once the pool has rested, and opened again
// for the next reader.

#include "store/catalogue/db.hpp"
#include "store/catalogue/read_connection_pool.hpp"
#include "store/store_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace kelvarin::store {
namespace {

using namespace std::chrono_literals;

TEST(ReadConnectionPool, KeepsItsConnectionsWhileReadersComeAndClosesThemOnceItRests)
{
    testing::TempDir dir;
    auto catalogue = init_db(dir.path());
    ASSERT_OK(catalogue);
    constexpr auto kRest = 50ms;
    auto pool = std::make_shared<ReadConnectionPool>(dir.path() / "kelvarin.db", 2, kRest);
    const auto read = [](ReadConnectionPool::Lease& lease) {
        EXPECT_EQ(testing::scalar(*lease, "SELECT count(*) FROM copy_sessions"), "0");
    };

    // Three readers at once: two connections are kept, the third is closed as it ends.
    std::vector<ReadConnectionPool::Lease> readers;
    for (int n = 0; n < 3; ++n) {
        auto lease = pool->borrow();
        ASSERT_OK(lease);
        read(*lease);
        readers.push_back(lease.release_value());
    }
    readers.clear();
    EXPECT_EQ(pool->idle(), 2u);
    // A reader out keeps the pool from resting, however long it reads.
    auto lease = pool->borrow();
    ASSERT_OK(lease);
    std::optional<ReadConnectionPool::Lease> still_reading(lease.release_value());
    std::this_thread::sleep_for(4 * kRest);
    EXPECT_EQ(pool->idle(), 1u);

    still_reading.reset();
    testing::eventually([&] { return pool->idle() == 0; }, 30s, 10ms);
    EXPECT_EQ(pool->idle(), 0u);
    auto again = pool->borrow();
    ASSERT_OK(again);
    read(*again);
}

}  // namespace
}  // namespace kelvarin::store
