#pragma once
// The durable inbox of notification clicks. A click on a notification the program posted is
// appended here under the notification's event key and a random callback token; the page takes
// the pending clicks and acknowledges them up to a cursor. The mailbox survives crashes and
// restarts, so a click the page has not acknowledged is handed out again, also in a later run.
//
// One directory ("notification-activation-mailbox" in the data directory) holds one file,
// "state.json", a digest-checked envelope rewritten as a whole on every change; its lock file
// lies beside the directory. Every read checks the identity, the counters and the pending list,
// so a damaged, foreign or half-written file is never trusted (and never repaired: operations
// fail until someone removes the directory, and clicks wait in memory meanwhile).

#include "core/guarded.hpp"
#include "result.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::store {

inline constexpr std::string_view kActivationMailboxName = "notification-activation-mailbox";
inline constexpr std::size_t kMaxPendingActivations = 4096;
inline constexpr std::size_t kMaxActivationEventKeyBytes = 4096;

// A pending click as the page sees it: its cursor ("file:<store id>:<sequence>") and event key.
struct PendingFileActivation {
    std::string id;
    std::string event_key;
    bool operator==(const PendingFileActivation&) const = default;
};

struct MailboxSnapshot {
    std::vector<PendingFileActivation> pending;
    // Set by the first acknowledgement: the clicks of the older journal count as handled.
    bool legacy_covered = false;
};

// A click recorded in memory that the mailbox could not take yet.
struct QueuedClick {
    std::string callback_token;
    std::string event_key;
    bool operator==(const QueuedClick&) const = default;
};

class ActivationMailbox {
public:
    // Touches no file.
    ActivationMailbox(std::filesystem::path directory, std::string identifier);

    // Creates the mailbox when missing and checks "state.json".
    Result<void> initialize();
    Result<MailboxSnapshot> snapshot();
    // Records a click and answers its cursor; the same token with the same key answers the
    // cursor recorded before without writing.
    Result<std::string> append(std::string_view callback_token, std::string_view event_key);
    // Acknowledges every click up to and including the cursor's sequence.
    Result<void> ack_through(std::string_view cursor);
    // Removes from `queue` every click the mailbox already holds (the caller holds the queue's
    // lock); a token pending here with another key is refused and changes nothing.
    Result<void> reconcile_pending_tokens(std::deque<QueuedClick>& queue);

    // True once a section of this process read and flushed the mailbox completely.
    bool synced() const { return synced_.load(); }
    const std::filesystem::path& directory() const { return directory_; }

    struct State;

private:
    Result<void> with_state(const std::function<Result<void>(int directory, State& state)>& work);

    std::filesystem::path directory_;
    std::string identifier_;
    core::Guarded<char> mutex_;
    std::atomic<bool> synced_{false};
};

}  // namespace kelvarin::store
