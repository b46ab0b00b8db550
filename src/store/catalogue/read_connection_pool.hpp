#pragma once
// Read-only connections on the catalogue file, kept open between read commands. Each read
// command borrows one for the length of its work, so readers read a committed snapshot (WAL)
// side by side instead of queueing on the one read-write connection's lock, and a reader never
// waits for a writer's transaction.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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

    // `kept` idle connections at most stay open; more readers at once each open their own.
    ReadConnectionPool(std::filesystem::path path, std::size_t kept) : path_(std::move(path)), kept_(kept) {}

    // An idle connection, or a new read-only one (the busy timeout of every catalogue
    // connection; the file read through a memory mapping). The pool's mutex is never held while a
    // connection opens.
    Result<Lease> borrow();

private:
    void give_back(Connection connection);

    const std::filesystem::path path_;
    const std::size_t kept_;
    std::mutex mutex_;
    std::vector<Connection> idle_;
};

}  // namespace kelvarin::store
