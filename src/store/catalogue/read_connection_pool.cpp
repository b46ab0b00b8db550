#include "store/catalogue/read_connection_pool.hpp"

#include "platform/free_memory.hpp"
#include "platform/thread_name.hpp"

#include <system_error>

namespace kelvarin::store {

// Each reader keeps the pages it reads in a small cache of its own (SQLite's default, some 2 MB),
// not in a mapping of the file: every page a mapping touches stays counted in the program's size
// for as long as its connection lives (64 KiB at a time, as the kernel maps the neighbours of each
// page it faults in), so eight readers at once held the file eight times over, and kept it.

ReadConnectionPool::Lease::~Lease()
{
    // Moved-from leases hold nothing.
    if (!pool_)
        return;
    // An open transaction would pin an old snapshot and hold back checkpoints for as long as the
    // connection sat idle: such a connection is closed instead.
    std::optional<Connection> kept;
    if (connection_ && !connection_->in_transaction())
        kept = std::move(connection_);
    connection_.reset();
    pool_->give_back(std::move(kept));
}

ReadConnectionPool::~ReadConnectionPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (rest_keeper_.joinable())
        rest_keeper_.join();
}

Result<ReadConnectionPool::Lease> ReadConnectionPool::borrow()
{
    {
        std::lock_guard lock(mutex_);
        ++lent_;
        if (!idle_.empty()) {
            Connection connection = std::move(idle_.back());
            idle_.pop_back();
            return Lease(shared_from_this(), std::move(connection));
        }
    }
    auto connection = Connection::open(path_, OpenMode::ReadOnly);
    if (connection.is_error()) {
        give_back(std::nullopt);
        return connection.error();
    }
    return Lease(shared_from_this(), connection.release_value());
}

std::size_t ReadConnectionPool::idle() const
{
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void ReadConnectionPool::give_back(std::optional<Connection> connection)
{
    std::optional<Connection> surplus;   // closed once the lock is released
    {
        std::lock_guard lock(mutex_);
        --lent_;
        ++returns_;
        if (connection && idle_.size() < kept_)
            idle_.push_back(std::move(*connection));
        else
            surplus = std::move(connection);
        if (!rest_keeper_.joinable() && !stopping_) {
            try {
                rest_keeper_ = std::thread([this] { keep_rest(); });
            } catch (const std::system_error&) {
                // Without the thread the idle connections stay open, as they did before it existed.
            }
        }
    }
    changed_.notify_all();
}

void ReadConnectionPool::keep_rest()
{
    platform::set_current_thread_name("kelvarin-readers");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (idle_.empty() || lent_ > 0) {
            changed_.wait(lock);
            continue;
        }
        const auto since = returns_;
        if (changed_.wait_for(lock, rest_, [&] { return stopping_ || returns_ != since || lent_ > 0; }))
            continue;
        auto resting = std::move(idle_);
        idle_.clear();
        lock.unlock();
        resting.clear();
        platform::release_free_heap();
        lock.lock();
    }
}

}  // namespace kelvarin::store
