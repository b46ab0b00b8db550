#include "store/catalogue/read_connection_pool.hpp"

namespace kelvarin::store {

namespace {

// Address space, not memory: only the pages a read touches are mapped in. A larger catalogue reads
// its remainder through the page cache as before.
constexpr const char* kReaderMapping = "PRAGMA mmap_size = 268435456";

}  // namespace

ReadConnectionPool::Lease::~Lease()
{
    // Moved-from leases hold nothing; an open transaction would pin an old snapshot and hold
    // back checkpoints for as long as the connection sat idle.
    if (pool_ && connection_ && !connection_->in_transaction())
        pool_->give_back(std::move(*connection_));
}

Result<ReadConnectionPool::Lease> ReadConnectionPool::borrow()
{
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            Connection connection = std::move(idle_.back());
            idle_.pop_back();
            return Lease(shared_from_this(), std::move(connection));
        }
    }
    auto connection = TRY(Connection::open(path_, OpenMode::ReadOnly));
    // Readers share the file's pages in the kernel's cache through a mapping instead of each
    // keeping a private page cache that a catalogue of a few thousand reports already overflows,
    // which made every read command read the tables again, a system call per page.
    TRY(connection.execute_batch(kReaderMapping));
    return Lease(shared_from_this(), std::move(connection));
}

void ReadConnectionPool::give_back(Connection connection)
{
    std::lock_guard lock(mutex_);
    if (idle_.size() < kept_)
        idle_.push_back(std::move(connection));
}

}  // namespace kelvarin::store
