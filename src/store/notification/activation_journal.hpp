#pragma once
// The older store of notification clicks: a small SQLite database of clicked event keys beside
// the activation mailbox. The mailbox records clicks now; the journal is still read so that
// clicks recorded there earlier reach the page and can be acknowledged, and it is emptied once
// the mailbox says they are covered.

#include "result.hpp"
#include "store/catalogue/sqlite.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store {

inline constexpr std::string_view kActivationJournalName = "notification-activations.sqlite";

// One click as stored: its row id (never reused) and event key.
struct PendingActivation {
    std::int64_t id = 0;
    std::string event_key;
    bool operator==(const PendingActivation&) const = default;
};

class ActivationJournal {
public:
    // Opens nothing.
    explicit ActivationJournal(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }
    // Creates the directory, the file and the table once per process (until it succeeds).
    Result<void> initialize();
    bool initialized() const { return initialized_.load(); }

    // A read-write connection, creating the file when missing; every write is fully synced.
    static Result<Connection> connect(const std::filesystem::path& path);
    // A read-only connection on an existing file (never created).
    static Result<Connection> open_read_only(const std::filesystem::path& path);
    static Result<std::vector<PendingActivation>> read_pending(Connection& connection);
    static Result<void> insert(Connection& connection, std::string_view event_key);
    // Deletes the rows up to and including `through` from an existing file; below 1 opens nothing.
    static Result<void> ack_existing_through(const std::filesystem::path& path, std::int64_t through);
    // Deletes every row of an existing file, failing at once when it is locked.
    static Result<void> clear_existing(const std::filesystem::path& path);

private:
    std::filesystem::path path_;
    std::atomic<bool> initialized_{false};
};

}  // namespace kelvarin::store
