#include "store/catalogue/read_connection_pool.hpp"

namespace kelvarin::store {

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
    return Lease(shared_from_this(), TRY(Connection::open(path_, OpenMode::ReadOnly)));
}

void ReadConnectionPool::give_back(Connection connection)
{
    std::lock_guard lock(mutex_);
    if (idle_.size() < kept_)
        idle_.push_back(std::move(connection));
}

}  // namespace kelvarin::store
