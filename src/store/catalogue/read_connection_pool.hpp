#pragma once
// Read-only connections on the catalogue file, kept open between read commands. Each read
// command borrows one for the length of its work, so readers read a committed snapshot (WAL)
// side by side instead of queueing on the one read-write connection's lock, and a reader never
// waits for a writer's transaction. Once no reader has come for a moment, the idle connections are
// closed and the heap the readers freed goes back to the system: what a burst of reads took (a page
// of eight clients at once) is not held for the rest of the day.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kelvarin::store {

class ReadConnectionPool : public std::enable_shared_from_this<ReadConnectionPool> {
public:
    // A borrowed connection; it goes back to the pool when the lease ends, unless its work left
    // a transaction open (the work ended abnormally), in which case it is closed.
    class Lease {
    public:
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        ~Lease();
        Connection& operator*() { return *connection_; }
        Connection* operator->() { return &*connection_; }

    private:
        friend class ReadConnectionPool;
        Lease(std::shared_ptr<ReadConnectionPool> pool, Connection connection)
            : pool_(std::move(pool)), connection_(std::move(connection)) {}
        std::shared_ptr<ReadConnectionPool> pool_;
        std::optional<Connection> connection_;
    };

    // How long the pool waits, nothing lent, before it closes its idle connections: the pages of a
    // dialog read one after another keep theirs, and a reader that comes after a rest opens one
    // again (some milliseconds, once per burst).
    static constexpr std::chrono::milliseconds kRestAfter{2000};

    // `kept` idle connections at most stay open; more readers at once each open their own. They
    // are closed after `rest` without a reader.
    ReadConnectionPool(std::filesystem::path path, std::size_t kept, std::chrono::milliseconds rest = kRestAfter)
        : path_(std::move(path)), kept_(kept), rest_(rest) {}
    ~ReadConnectionPool();
    ReadConnectionPool(const ReadConnectionPool&) = delete;
    ReadConnectionPool& operator=(const ReadConnectionPool&) = delete;

    // An idle connection, or a new read-only one (the busy timeout of every catalogue
    // connection). The pool's mutex is never held while a connection opens.
    Result<Lease> borrow();

    // The idle connections kept now (for tests).
    std::size_t idle() const;

private:
    // A lease ended: its connection, none when it was closed instead.
    void give_back(std::optional<Connection> connection);
    // The thread that closes the idle connections once the pool has rested (started with the
    // first lease that ends).
    void keep_rest();

    const std::filesystem::path path_;
    const std::size_t kept_;
    const std::chrono::milliseconds rest_;
    mutable std::mutex mutex_;
    std::vector<Connection> idle_;
    std::size_t lent_ = 0;
    std::uint64_t returns_ = 0;   // leases ended so far: a rest starts again at each
    bool stopping_ = false;
    std::condition_variable changed_;
    std::thread rest_keeper_;
};

}  // namespace kelvarin::store
