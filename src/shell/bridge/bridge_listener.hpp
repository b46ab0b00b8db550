#pragma once
// The bridge's front reader. It owns the listening socket and every connection until a whole
// request from the launched page has arrived, so nothing a stranger sends is kept beyond a
// bounded head and nothing a slow or hostile client does takes a thread:
// - a connection whose other end belongs to another user of this machine is closed at accept,
//   before a byte is read;
// - one thread reads every connection that is between requests: the head within its bounds
//   (bridge_request_head.hpp) and an overall deadline, then the admission (see admit()), then the body of an admitted
//   request up to its announced length;
// - at most kMaxPendingConnections wait there; to make room for a new one, a connection already
//   answered is closed, else one whose head is still arriving, else one of the page's kept
//   between its calls, each answered 503 (not reset) before its close (see make_room()). A
//   connection that has sent nothing yet is never closed to make room (it may be the page's own,
//   opened ahead of its next call) but only at its head deadline; while every place holds one,
//   new connections wait in the kernel's queue, in the order they came;
// - only an admitted, complete request is handed on (`Dispatch`), with its socket; after the
//   answer the socket may come back for the next request (keep_alive()).

#include "platform/unique_fd.hpp"
#include "result.hpp"
#include "shell/bridge/bridge_admission.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvarin::shell {

inline constexpr auto kHeadDeadline = std::chrono::seconds(10);
inline constexpr std::size_t kMaxPendingConnections = 64;

class BridgeListener {
public:
    struct Request {
        platform::UniqueFd socket;
        std::string bytes;      // the head and the body
        std::string leftover;   // what the client sent after it
        RequestRoute route = RequestRoute::Asset;
    };
    using Admit = std::function<Admission(const RequestHead&)>;
    using Dispatch = std::function<void(Request)>;

    BridgeListener(Admit admit, Dispatch dispatch);
    ~BridgeListener();
    BridgeListener(const BridgeListener&) = delete;
    BridgeListener& operator=(const BridgeListener&) = delete;

    // Listens on 127.0.0.1:`preferred` when given and free, else on a port the system picks.
    Result<std::uint16_t> listen(std::optional<std::uint16_t> preferred);
    // Starts accepting and reading connections.
    Result<void> start();
    // Takes back a connection whose request was answered, for its next request; `the_pages` when
    // that request carried the page's credentials.
    void keep_alive(platform::UniqueFd socket, std::string leftover, bool the_pages);
    // Stops accepting and closes every connection it holds; answered ones are closed by their
    // owners.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        platform::UniqueFd socket;
        std::string received;
        Clock::time_point deadline;
        HeadScan scan;
        std::optional<Admission> admission;
        std::size_t head_size = 0;
        std::vector<std::pair<std::size_t, std::size_t>> cut_lines;   // as RequestHead keeps them
        bool closing = false;       // answered a refusal; draining what the client still sends
        std::size_t drained = 0;
        // A request with the page's credentials was admitted on it: the page's own connection.
        bool the_pages = false;
    };

    void run();
    void accept_new();
    void add(platform::UniqueFd socket, std::string received, bool the_pages);
    // Frees a place among the waiting connections when they are all taken; false when every
    // place holds a connection that has sent nothing yet.
    bool make_room();
    // Nothing has arrived on it and it never carried a request of the page: a stranger's
    // connection, or the page's own opened ahead of a call. Closed only at its head deadline.
    static bool unspoken(const Pending& p);
    // Answers 503 on a connection about to be closed.
    static void turn_away(int socket);
    // Reads what the connection has; answers false when it is done here (closed or handed on).
    bool read_from(Pending& pending);
    bool advance(Pending& pending);
    void refuse(Pending& pending, int status);

    const Admit admit_;
    const Dispatch dispatch_;
    platform::UniqueFd listening_;
    platform::UniqueFd wake_read_;
    platform::UniqueFd wake_write_;
    std::list<Pending> pending_;   // oldest first
    std::mutex returned_mutex_;
    struct Returned {
        platform::UniqueFd socket;
        std::string leftover;
        bool the_pages = false;
    };
    std::deque<Returned> returned_;
    bool stopping_ = false;        // guarded by returned_mutex_
    std::thread thread_;
};

}  // namespace kelvarin::shell
